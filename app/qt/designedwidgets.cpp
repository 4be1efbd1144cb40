#include "designedwidgets.h"

#include <algorithm>
#include <vector>

#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace {

// Enter (and the keypad's Enter) presses the button that has the focus, as Space does: a
// native button in a window does the same. Qt presses a focused button on Enter only when it
// may be a dialog's default, which none of the designed buttons is.
class EnterPressesButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || modifiers != Qt::NoModifier)
            return false;
        if (!key->isAutoRepeat())
            static_cast<QPushButton*>(watched)->click();
        return true;
    }
};

}  // namespace

Qt::WindowFlags DesignFlags(const WindowDesign::Form& form, Qt::WindowType kind)
{
    Qt::WindowFlags flags = kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (form.MinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

void ApplyDesign(QWidget& window, const WindowDesign::Form& form)
{
    window.setWindowTitle(DesignText(form.Caption));
    window.setFixedSize(form.ClientWidth, form.ClientHeight);
}

QPushButton* MakeButton(QWidget* parent, const WindowDesign::Control& design)
{
    auto* button = new QPushButton(DesignText(design.Text), parent);
    button->setGeometry(DesignPlace(design.Place));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(new EnterPressesButton(button));
    return button;
}

QWidget* SetTabOrder(std::initializer_list<DesignedWidget> widgets)
{
    std::vector<const DesignedWidget*> order;
    for (const DesignedWidget& widget : widgets)
        if (widget.Design.TabOrder != WindowDesign::NoTabStop)
            order.push_back(&widget);
    std::sort(order.begin(), order.end(), [](const DesignedWidget* a, const DesignedWidget* b) {
        return a->Design.TabOrder < b->Design.TabOrder;
    });
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Widget, order[i]->Widget);
    return order.empty() ? nullptr : order.front()->Widget;
}
