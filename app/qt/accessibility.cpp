#include "accessibility.h"

#include <QAccessible>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// A line edit that shows mask characters instead of its text (QLineEdit::Password, and
// PasswordEchoOnEdit, which shows the text only while it is typed).
const QLineEdit* PasswordBox(const QObject* object)
{
    const auto* edit = qobject_cast<const QLineEdit*>(object);
    return edit && edit->echoMode() != QLineEdit::Normal ? edit : nullptr;
}

// `text` as the box shows it: one mask character for each character.
QString Masked(const QLineEdit& box, const QString& text)
{
    QStyleOptionFrame option;
    option.initFrom(&box);
    const auto mask = static_cast<char16_t>(
        box.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, &box));
    return QString(text.size(), mask ? QChar(mask) : QChar(u'*'));
}

void MaskPasswordEvent(QAccessibleEvent* event);

// On to the platform's accessibility bridge: Qt hands an event to it only while no update
// handler is installed, so this one steps aside for the moment of the call.
void PassOn(QAccessibleEvent* event)
{
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&MaskPasswordEvent);
}

// A text inserted into or removed from a password box, passed on with the text masked.
template <typename TextEvent>
void PassOnMasked(QObject* box, const QLineEdit& edit, const TextEvent& event, QString (TextEvent::*text)() const)
{
    TextEvent masked(box, event.changePosition(), Masked(edit, (event.*text)()));
    masked.setCursorPosition(event.cursorPosition());
    PassOn(&masked);
}

void MaskPasswordEvent(QAccessibleEvent* event)
{
    QObject* object = event->object();
    if (!object)
        if (QAccessibleInterface* source = event->accessibleInterface())
            object = source->object();
    const QLineEdit* box = PasswordBox(object);
    if (!box) {
        PassOn(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted:
        PassOnMasked(object, *box, *static_cast<QAccessibleTextInsertEvent*>(event),
                     &QAccessibleTextInsertEvent::textInserted);
        return;
    case QAccessible::TextRemoved:
        PassOnMasked(object, *box, *static_cast<QAccessibleTextRemoveEvent*>(event),
                     &QAccessibleTextRemoveEvent::textRemoved);
        return;
    case QAccessible::TextUpdated: {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent masked(object, updated->changePosition(),
                                          Masked(*box, updated->textRemoved()),
                                          Masked(*box, updated->textInserted()));
        masked.setCursorPosition(updated->cursorPosition());
        PassOn(&masked);
        return;
    }
    case QAccessible::ValueChanged: {
        const auto* changed = static_cast<QAccessibleValueChangeEvent*>(event);
        QAccessibleValueChangeEvent masked(object, Masked(*box, changed->value().toString()));
        PassOn(&masked);
        return;
    }
    default:
        // The other events (focus, caret moved, selection, state) carry no text.
        PassOn(event);
        return;
    }
}

}  // namespace

void MaskPasswordsForAssistiveTechnology()
{
    QAccessible::installUpdateHandler(&MaskPasswordEvent);
}
