// The real Qt windows, driven through their widgets on the offscreen platform: a fresh
// catalogue folder and fresh windows for every test.

#include <csignal>
#include <functional>
#include <iterator>

#include <sys/resource.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QAccessible>
#include <QGlyphRun>
#include <QRawFont>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

#include "RdpCrypt.h"
#include "Unit1.h"
#include "application.h"
#include "Unit2.h"
#include "Unit3.h"
#include "connect.h"
#include "connectdialogs.h"
#include "expecteddesign.h"
#include "messageboxes.h"
#include "processes.h"
#include "pub.h"
#include "qtuserinterface.h"
#include "startup.h"
#include "windowkeeper.h"

namespace {

// Runs `action` on the modal widget of type T as soon as it is the active modal widget. A
// test that goes wrong must not hang: after five seconds every modal widget is closed and
// the test is marked failed.
template <typename T>
void WhenModal(std::function<void(T*)> action)
{
    auto* poll = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, action] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            delete clock;
            action(modal);
            return;
        }
        if (clock->elapsed() > 5000) {
            poll->stop();
            poll->deleteLater();
            delete clock;
            QTest::qFail("an expected modal window did not appear", __FILE__, __LINE__);
            while (QWidget* open = QApplication::activeModalWidget())
                open->close();
        }
    });
    poll->start(10);
}

struct BoxSeen {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
};

// Answers the next message box with `answer` and records what it showed.
void AnswerBox(BoxSeen& seen, QMessageBox::StandardButton answer = QMessageBox::Ok)
{
    WhenModal<QMessageBox>([&seen, answer](QMessageBox* box) {
        seen.Title = box->windowTitle();
        seen.Text = box->text();
        seen.Icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            seen.Buttons << button->text();
        seen.Buttons.sort();
        box->button(answer)->click();
    });
}

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

void Click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

// The designed widgets of the main window and of a host dialog, by their names.
QWidget* MainPart(const char* name)
{
    return expected::MainControl<QWidget*>(*Form1, name);
}

QWidget* DialogPart(const THostDialog* dialog, const char* name)
{
    return expected::DialogControl<QWidget*>(*dialog, name);
}

QString TextOf(const QWidget* widget)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    return {};
}

// How far the centre of a shown dialog's frame lies from its main window's, once the dialog
// is active and any window manager has framed and placed it (a moment later).
QPoint SettledCentreOffset(QWidget* dialog)
{
    const auto offset = [dialog] { return dialog->frameGeometry().center() - Form1->frameGeometry().center(); };
    (void)QTest::qWaitFor([dialog] { return dialog->isActiveWindow(); }, 5000);
    (void)QTest::qWaitFor([&] { return offset().manhattanLength() <= 2; }, 2000);
    return offset();
}

}  // namespace

class Windows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mainWindowLayout();
    void dialogLayout_data();
    void dialogLayout();
    void tabOrders();
    void addWithTheDefaults();
    void checksShowTheirMessageAndFocus_data();
    void checksShowTheirMessageAndFocus();
    void addDialogKeepsItsContents();
    void enterAndEscDoNothingInADialog();
    void oneLineBoxesHoldNoLineBreaks();
    void portBoxTakesDigitsOnlyFromTheKeyboard();
    void modifyFillsTheDialogAndUpdatesTheRow();
    void deleteAsksFirst();
    void emptySecondLineShiftsTheRows();
    void listModelKeepsQtsContract();
    void popupMenuOpensWithoutASelection();
    void connectFromButtonMenuAndDoubleClick();
    void selectionIsHiddenWithoutFocus();
    void listKeysAsOnWindows();
    void menuFromTheKeyboardAtTheCurrentRow_data();
    void menuFromTheKeyboardAtTheCurrentRow();
    void enterPressesTheFocusedButton();
    void controlsAreNamedForAScreenReader();
    void failedSaveKeepsTheDialogOpenAndAddsOnce();
    void twoRunningCopiesKeepEachOthersHosts();
    void plainMessageBox();
    void everyDialogAndBoxBelongsToTheMainWindow();
    void noWindowIsMaximisedAndNoModalDialogLost();
    void aDialogMadeAnewStaysOpen();
    void focusComesBackToTheDialogAfterItsBox();
    void quitDuringTheConnectWaitTakesEffectAfterIt();
    void pasteIntoTheListAddsManyHostsAtOnce();
    void pasteThatCannotBeSavedAddsNothing();
    void filesDroppedOnTheWindowAreRead();
    void aFailureNoCommandExpectedIsShownAndTheProgramGoesOn();

private:
    void Start(const QByteArray& catalogue);
    QStringList FileLines() const;
    QString RowText(int row, int column) const;
    int RowCount() const;
    void SelectRow(int row);
    QPoint RowCentre(int row) const;
    void DoubleClick(QPoint at);

    QTemporaryDir keyHome_;
    QtUserInterface ui_;
    std::unique_ptr<QTemporaryDir> folder_;
    QList<HostEntry> connected_;
};

void Windows::initTestCase()
{
    QVERIFY(keyHome_.isValid());
    qputenv("XDG_DATA_HOME", keyHome_.path().toUtf8());
    // No session bus: the password key stays in the test's folder, never in a real keyring.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    PrepareApplication(*qApp);
    SetUserInterface(&ui_);
    SetHostConnector([this](const HostEntry& entry) { connected_ << entry; });
}

void Windows::init()
{
    connected_.clear();
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void Windows::cleanup()
{
    DestroyWindows();
    StoreShutdown();
    folder_.reset();
}

void Windows::Start(const QByteArray& catalogue)
{
    if (!catalogue.isNull()) {
        QFile file(folder_->filePath(QStringLiteral("rdp.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(catalogue);
    }
    StoreStartupIn((folder_->path() + QLatin1Char('/')).toStdU16String());
    CreateWindows();
    Form1->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
}

QStringList Windows::FileLines() const
{
    QFile file(folder_->filePath(QStringLiteral("rdp.dat")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString Windows::RowText(int row, int column) const
{
    return Form1->ListView1->model()->index(row, column).data().toString();
}

int Windows::RowCount() const
{
    return Form1->ListView1->model()->rowCount();
}

QPoint Windows::RowCentre(int row) const
{
    return Form1->ListView1->visualRect(Form1->ListView1->model()->index(row, 0)).center();
}

// A double click as the window system delivers it: press, release, double click, release.
void Windows::DoubleClick(QPoint at)
{
    QWidget* viewport = Form1->ListView1->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

void Windows::SelectRow(int row)
{
    QTest::mouseClick(Form1->ListView1->viewport(), Qt::LeftButton, {}, RowCentre(row));
    QCOMPARE(Form1->SelectedRow(), row);
}

void Windows::mainWindowLayout()
{
    Start(QByteArray());
    QCOMPARE(Form1->windowTitle(), Q(expected::MainCaption));
    QCOMPARE(Form1->size(), QSize(expected::MainClientWidth, expected::MainClientHeight));
    QCOMPARE(Form1->minimumSize(), Form1->maximumSize());
    QVERIFY(!(Form1->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);

    for (const expected::Placed& part : expected::MainControls) {
        QCOMPARE(MainPart(part.Name)->geometry(), QRect(part.Left, part.Top, part.Width, part.Height));
        if (part.Text)
            QCOMPARE(TextOf(MainPart(part.Name)), Q(part.Text));
    }
    QCOMPARE(Form1->font().families().value(0), Q(expected::FontFace));
    QCOMPARE(Form1->font().pixelSize(), expected::FontPixelHeight);

    // Chinese captions are drawn with the Simplified Chinese face, never a Japanese one.
    QTextLayout layout(Form1->Button2->text(), Form1->Button2->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun& run : runs)
        QCOMPARE(run.rawFont().familyName(), QStringLiteral("WenQuanYi Micro Hei"));

    QTreeView* list = Form1->ListView1;
    QCOMPARE(list->model()->columnCount(), int(std::size(expected::MainColumns)));
    for (int column = 0; column < list->model()->columnCount(); ++column) {
        QCOMPARE(list->model()->headerData(column, Qt::Horizontal).toString(),
                 Q(expected::MainColumns[column].Title));
        QCOMPARE(list->header()->sectionSize(column), expected::MainColumns[column].Width);
    }
    QCOMPARE(list->header()->sectionResizeMode(0), QHeaderView::Fixed);
    QCOMPARE(list->header()->sectionResizeMode(1), QHeaderView::Fixed);
    QVERIFY(!list->header()->sectionsMovable());
    QVERIFY(!list->isSortingEnabled());
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);

    QStringList items, expectedItems;
    for (QAction* item : Form1->PopupMenu1->actions())
        items << (item->isSeparator() ? QStringLiteral("-") : item->text());
    for (const char16_t* item : expected::PopupMenuItems)
        expectedItems << Q(item);
    QCOMPARE(items, expectedItems);
    QCOMPARE(Form1->PopupMenu1->actions().at(1), Form1->N2);
    QCOMPARE(Form1->PopupMenu1->actions().at(4), Form1->N5);
}

void Windows::dialogLayout_data()
{
    QTest::addColumn<bool>("add");
    QTest::newRow("Add dialog") << true;
    QTest::newRow("Modify dialog") << false;
}

void Windows::dialogLayout()
{
    QFETCH(bool, add);
    Start(QByteArray());
    THostDialog* dialog = add ? static_cast<THostDialog*>(Form2) : Form3;
    QCOMPARE(dialog->windowTitle(), Q(add ? expected::AddCaption : expected::ModifyCaption));
    QCOMPARE(dialog->size(), QSize(expected::DialogClientWidth, expected::DialogClientHeight));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(!dialog->isVisible());

    for (const expected::Placed& part : expected::DialogControls) {
        QWidget* widget = DialogPart(dialog, part.Name);
        // Labels size themselves to their text from their designed corner.
        if (qobject_cast<QLabel*>(widget))
            QCOMPARE(widget->pos(), QPoint(part.Left, part.Top));
        else
            QCOMPARE(widget->geometry(), QRect(part.Left, part.Top, part.Width, part.Height));
        if (part.Text)
            QCOMPARE(TextOf(widget), Q(part.Text));
    }
    QCOMPARE(dialog->Edit5->echoMode(), QLineEdit::Password);
    QVERIFY(!dialog->ComboBox1->isEditable());
    QStringList items, expectedItems;
    for (int i = 0; i < dialog->ComboBox1->count(); ++i)
        items << dialog->ComboBox1->itemText(i);
    for (const char16_t* item : expected::ResolutionItems)
        expectedItems << Q(item);
    QCOMPARE(items, expectedItems);
    QCOMPARE(dialog->ComboBox1->currentIndex(), expected::InitialResolution);
    QCOMPARE(dialog->Button1->text(), Q(add ? expected::AddConfirm : expected::ModifyConfirm));
    for (QPushButton* button : {dialog->Button1, dialog->Button2})
        QVERIFY(!button->isDefault() && !button->autoDefault());
}

void Windows::tabOrders()
{
    Start(QByteArray());
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    // The first in the tab order has the focus; Tab goes round the rest and back to it.
    QList<QWidget*> mainOrder;
    for (const char* name : expected::MainTabOrder)
        mainOrder << MainPart(name);
    QCOMPARE(QApplication::focusWidget(), mainOrder.first());
    mainOrder << mainOrder.takeFirst();
    for (QWidget* next : mainOrder) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }

    QList<QWidget*> seen;
    WhenModal<TForm2>([&seen](TForm2* dialog) {
        // Under a window manager the dialog has the keyboard a moment after it is shown (its
        // window reads as active as soon as the main window, which it belongs to, is).
        (void)QTest::qWaitFor([dialog] { return dialog->isActiveWindow(); }, 5000);
        seen << QApplication::focusWidget();
        for (std::size_t i = 0; i < std::size(expected::DialogTabOrder); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        dialog->Button2->click();
    });
    Click(Form1->Button2);
    QList<QWidget*> dialogOrder;
    for (const char* name : expected::DialogTabOrder)
        dialogOrder << DialogPart(Form2, name);
    dialogOrder << dialogOrder.first();
    QCOMPARE(seen, dialogOrder);
}

void Windows::addWithTheDefaults()
{
    Start(QByteArray());
    QCOMPARE(RowCount(), 0);
    QPoint offset(-1000, -1000);
    WhenModal<TForm2>([&offset](TForm2* dialog) {
        offset = SettledCentreOffset(dialog);
        Click(dialog->Button1);
    });
    Click(Form1->Button2);
    QVERIFY(!Form2->isVisible());
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("dialog centre off the main window's by %1,%2").arg(offset.x()).arg(offset.y())));

    // Centred again at the next showing, after the dialog has been moved and the main window
    // too, wherever the desktop let it go.
    Form2->move(Form2->pos() + QPoint(90, 70));
    const QRect mainFrame = Form1->frameGeometry();
    Form1->move(Form1->pos() + QPoint(40, 30));
    (void)QTest::qWaitFor([&] { return Form1->frameGeometry() != mainFrame; }, 2000);
    WhenModal<TForm2>([&offset](TForm2* dialog) {
        offset = SettledCentreOffset(dialog);
        dialog->Button2->click();
    });
    Click(Form1->Button2);
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("dialog centre off the main window's by %1,%2").arg(offset.x()).arg(offset.y())));
    QCOMPARE(RowCount(), 1);
    QCOMPARE(RowText(0, 0), QStringLiteral("A001"));
    QCOMPARE(RowText(0, 1), QStringLiteral("127.0.0.1:3389"));
    const QStringList lines = FileLines();
    QCOMPARE(lines.size(), qsizetype(1));
    const QStringList pieces = lines[0].split(QLatin1Char('|'));
    QCOMPARE(pieces.size(), qsizetype(6));
    QCOMPARE(pieces.mid(0, 4), QStringList({"A001", "127.0.0.1", "3389", "Administrator"}));
    QCOMPARE(pieces[5], QStringLiteral("0"));
    std::u16string password = u"unopened";
    QVERIFY(UnprotectPassword(pieces[4].toStdU16String(), password));
    QVERIFY(password.empty());
}

void Windows::checksShowTheirMessageAndFocus_data()
{
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::newRow("empty name and address")
        << QStringList{"", "", "3389", "Administrator", ""} << "主机名称不能为空" << "Edit1";
    QTest::newRow("empty address") << QStringList{"A", "", "3389", "Administrator", ""}
                                   << "主机地址不能为空" << "Edit2";
    QTest::newRow("empty port") << QStringList{"A", "h", "", "Administrator", ""}
                                << "主机端口不能为空" << "Edit3";
    QTest::newRow("empty account") << QStringList{"A", "h", "1", "", ""} << "管理帐号不能为空"
                                   << "Edit4";
    QTest::newRow("separator in the password")
        << QStringList{"A", "h", "1", "u", "a|b"} << "输入的内容不支持 数据分隔符 “|”"
        << "Button1";
}

void Windows::checksShowTheirMessageAndFocus()
{
    QFETCH(QStringList, boxes);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    Start(QByteArray());
    BoxSeen seen;
    QString focused;
    bool stayedOpen = false;
    WhenModal<TForm2>([&](TForm2* dialog) {
        QLineEdit* edits[] = {dialog->Edit1, dialog->Edit2, dialog->Edit3, dialog->Edit4,
                              dialog->Edit5};
        for (int i = 0; i < 5; ++i)
            edits[i]->setText(boxes[i]);
        AnswerBox(seen);
        Click(dialog->Button1);
        QTest::qWait(20);
        const QWidget* focusWidget = dialog->focusWidget();
        for (QObject* part : dialog->children())
            if (part == focusWidget)
                focused = dialog->Button1 == part ? QStringLiteral("Button1")
                          : dialog->Edit1 == part ? QStringLiteral("Edit1")
                          : dialog->Edit2 == part ? QStringLiteral("Edit2")
                          : dialog->Edit3 == part ? QStringLiteral("Edit3")
                          : dialog->Edit4 == part ? QStringLiteral("Edit4")
                                                  : QStringLiteral("other");
        stayedOpen = dialog->isVisible();
        dialog->Button2->click();
    });
    Click(Form1->Button2);
    QCOMPARE(seen.Text, message);
    QCOMPARE(seen.Title, ApplicationTitleText());
    QCOMPARE(seen.Icon, QMessageBox::NoIcon);
    QCOMPARE(focused, focus);
    QVERIFY(stayedOpen);
    QCOMPARE(RowCount(), 0);
    QVERIFY(FileLines().isEmpty());
}

void Windows::addDialogKeepsItsContents()
{
    Start(QByteArray());
    WhenModal<TForm2>([](TForm2* dialog) {
        dialog->Edit1->selectAll();
        QTest::keyClicks(dialog->Edit1, QStringLiteral("B002"));
        // Chinese comes from an input method, committed as one event.
        dialog->Edit4->setFocus();
        dialog->Edit4->selectAll();
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("管理员"));
        QCoreApplication::sendEvent(dialog->Edit4, &commit);
        dialog->ComboBox1->setCurrentIndex(3);
        dialog->Button2->click();
    });
    Click(Form1->Button2);
    QCOMPARE(RowCount(), 0);

    QString name, account;
    int selection = -1;
    WhenModal<TForm2>([&](TForm2* dialog) {
        name = dialog->Edit1->text();
        account = dialog->Edit4->text();
        selection = dialog->ComboBox1->currentIndex();
        Click(dialog->Button1);
    });
    Click(Form1->Button2);
    QCOMPARE(name, QStringLiteral("B002"));
    QCOMPARE(account, QStringLiteral("管理员"));
    QCOMPARE(selection, 3);
    QCOMPARE(RowText(0, 0), QStringLiteral("B002"));
    QVERIFY(FileLines().value(0).startsWith(QStringLiteral("B002|127.0.0.1|3389|管理员|")));
    QVERIFY(FileLines().value(0).endsWith(QStringLiteral("|3")));
}

void Windows::enterAndEscDoNothingInADialog()
{
    Start(QByteArray());
    bool openAfterKeys = false;
    WhenModal<TForm2>([&](TForm2* dialog) {
        for (QWidget* target : {static_cast<QWidget*>(dialog->Edit1), static_cast<QWidget*>(dialog->Edit5),
                                static_cast<QWidget*>(dialog)}) {
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter);
            QTest::keyClick(target, Qt::Key_Escape);
        }
        openAfterKeys = dialog->isVisible();
        dialog->close();  // the window's own close still works
    });
    Click(Form1->Button2);
    QVERIFY(openAfterKeys);
    QVERIFY(!Form2->isVisible());
    QCOMPARE(RowCount(), 0);
    QVERIFY(FileLines().isEmpty());
}

void Windows::oneLineBoxesHoldNoLineBreaks()
{
    Start(QByteArray());
    QLineEdit* name = Form2->Edit1;
    name->setText(QStringLiteral("ab"));
    name->setCursorPosition(1);
    QGuiApplication::clipboard()->setText(QStringLiteral("X\r\nY\nZ"));
    name->paste();
    QCOMPARE(name->text(), QStringLiteral("aXb"));
    QCOMPARE(name->cursorPosition(), 2);

    name->setText(QStringLiteral("one\ntwo"));
    QCOMPARE(name->text(), QStringLiteral("one"));
    Form2->Edit5->setText(QString());
    Form2->Edit5->insert(QStringLiteral("pw\rmore"));
    QCOMPARE(Form2->Edit5->text(), QStringLiteral("pw"));
}

void Windows::portBoxTakesDigitsOnlyFromTheKeyboard()
{
    Start(QByteArray());
    QLineEdit* port = Form2->Edit3;
    port->clear();
    QTest::keyClicks(port, QStringLiteral("33a 8-9"));
    QCOMPARE(port->text(), QStringLiteral("3389"));
    QTest::keyClick(port, Qt::Key_Backspace);
    QCOMPARE(port->text(), QStringLiteral("338"));
}

void Windows::modifyFillsTheDialogAndUpdatesTheRow()
{
    Start("one|10.0.0.1|3389|u1|pw1|0\r\ntwo|10.0.0.2|3390|u2|pw2|2\r\n");
    QCOMPARE(RowCount(), 2);
    SelectRow(1);
    QStringList shown;
    int selection = -1;
    WhenModal<TForm3>([&](TForm3* dialog) {
        shown << dialog->Edit1->text() << dialog->Edit2->text() << dialog->Edit3->text()
              << dialog->Edit4->text() << dialog->Edit5->text();
        selection = dialog->ComboBox1->currentIndex();
        dialog->Edit1->setText(QStringLiteral("zwei"));
        dialog->Edit3->setText(QStringLiteral("4000"));
        Click(dialog->Button1);
    });
    Click(Form1->Button4);
    QCOMPARE(shown, QStringList({"two", "10.0.0.2", "3390", "u2", "pw2"}));
    QCOMPARE(selection, 2);
    QVERIFY(!Form3->isVisible());
    QCOMPARE(RowText(1, 0), QStringLiteral("zwei"));
    QCOMPARE(RowText(1, 1), QStringLiteral("10.0.0.2:4000"));
    QCOMPARE(RowText(0, 0), QStringLiteral("one"));
    const QStringList lines = FileLines();
    QCOMPARE(lines.size(), qsizetype(2));
    QVERIFY(lines[1].startsWith(QStringLiteral("zwei|10.0.0.2|4000|u2|")));
}

void Windows::deleteAsksFirst()
{
    Start("one|h|1|u|p|0\r\ntwo|h|2|u|p|0\r\n");
    SelectRow(0);
    BoxSeen question;
    AnswerBox(question, QMessageBox::Cancel);
    Click(Form1->Button3);
    QCOMPARE(question.Title, Q(expected::DeleteQuestionTitle));
    QCOMPARE(question.Text, Q(expected::DeleteQuestion));
    QCOMPARE(question.Icon, QMessageBox::Question);
    QCOMPARE(question.Buttons, QStringList({"取消", "确定"}));
    QCOMPARE(RowCount(), 2);
    QCOMPARE(FileLines().size(), qsizetype(2));

    BoxSeen again;
    AnswerBox(again, QMessageBox::Ok);
    Click(Form1->Button3);
    QCOMPARE(RowCount(), 1);
    QCOMPARE(RowText(0, 0), QStringLiteral("two"));
    QCOMPARE(FileLines().size(), qsizetype(1));
    QVERIFY(FileLines()[0].startsWith(QStringLiteral("two|")));
}

// Whatever Qt asks the list's model while a row comes or goes (the view's current index,
// accessibility, a proxy) must read the rows as they are at that moment: the old rows until
// the change is announced, the new ones after it ends. The tester checks each step; the
// proxy above the model is checked with it.
void Windows::listModelKeepsQtsContract()
{
    Start("one|10.0.0.1|3389|u|p|0\r\n\r\ntwo|10.0.0.2|3389|u|p|0\r\nthree|10.0.0.3|3389|u|p|0\r\n"
          "four|10.0.0.4|3389|u|p|0\r\n");
    QAbstractItemModel* model = Form1->ListView1->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(model);
    proxy.sort(0);
    QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QPersistentModelIndex last = model->index(3, 0);
    QCOMPARE(last.data().toString(), QStringLiteral("four"));

    SelectRow(1);
    BoxSeen question;
    AnswerBox(question, QMessageBox::Ok);
    Click(Form1->Button3);
    QCOMPARE(RowCount(), 3);
    QCOMPARE(RowText(1, 0), QStringLiteral("three"));
    QCOMPARE(last.data().toString(), QStringLiteral("four"));

    WhenModal<TForm2>([](TForm2* dialog) {
        dialog->Edit1->setText(QStringLiteral("five"));
        Click(dialog->Button1);
    });
    Click(Form1->Button2);
    QCOMPARE(RowCount(), 4);
    QCOMPARE(RowText(3, 0), QStringLiteral("five"));

    SelectRow(0);
    WhenModal<TForm3>([](TForm3* dialog) {
        dialog->Edit1->setText(QStringLiteral("zero"));
        Click(dialog->Button1);
    });
    Click(Form1->Button4);
    QCOMPARE(RowText(0, 0), QStringLiteral("zero"));

    QStringList shown, throughProxy;
    for (int row = 0; row < RowCount(); ++row) {
        shown << RowText(row, 0);
        throughProxy << proxy.index(row, 0).data().toString();
    }
    shown.sort();
    QCOMPARE(throughProxy, shown);
}

void Windows::emptySecondLineShiftsTheRows()
{
    Start("one|10.0.0.1|3389|u1|pw1|0\r\n\r\nthree|10.0.0.3|3390|u3|pw3|4\r\n");
    QCOMPARE(RowCount(), 2);
    QCOMPARE(RowText(1, 0), QStringLiteral("three"));
    SelectRow(1);
    Click(Form1->Button1);
    QCOMPARE(connected_.size(), qsizetype(1));
    QCOMPARE(Q(connected_[0].Name), QStringLiteral("three"));

    BoxSeen question;
    AnswerBox(question, QMessageBox::Ok);
    Click(Form1->Button3);
    const QStringList lines = FileLines();
    QCOMPARE(lines.size(), qsizetype(2));
    QVERIFY(lines[0].startsWith(QStringLiteral("one|")));
    QCOMPARE(lines[1], QString());
}

void Windows::popupMenuOpensWithoutASelection()
{
    Start(QByteArray());
    QCOMPARE(Form1->SelectedRow(), -1);
    const QPoint inside(100, 150);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside,
                                 Form1->ListView1->viewport()->mapToGlobal(inside));
    QCoreApplication::sendEvent(Form1->ListView1->viewport(), &rightClick);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->PopupMenu1->isVisible(), 2000);

    // Its items do what the buttons do: Connect, Delete and Modify do nothing here, Add opens.
    bool addOpened = false;
    WhenModal<TForm2>([&addOpened](TForm2* dialog) {
        addOpened = true;
        dialog->Button2->click();
    });
    Form1->PopupMenu1->close();
    Form1->N1->trigger();
    Form1->N4->trigger();
    Form1->N6->trigger();
    Form1->N3->trigger();
    QVERIFY(addOpened);
    QVERIFY(connected_.isEmpty());
}

void Windows::connectFromButtonMenuAndDoubleClick()
{
    Start("one|10.0.0.1|3389|u1|pw1|0\r\ntwo|10.0.0.2|3390|u2|secret 2|1\r\n");
    Click(Form1->Button1);  // nothing selected: nothing happens
    QVERIFY(connected_.isEmpty());

    SelectRow(1);
    Click(Form1->Button1);
    Form1->N1->trigger();
    DoubleClick(RowCentre(0));
    QCOMPARE(connected_.size(), qsizetype(3));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(Q(connected_[i].Address), QStringLiteral("10.0.0.2"));
        QCOMPARE(Q(connected_[i].Port), QStringLiteral("3390"));
        QCOMPARE(Q(connected_[i].Account), QStringLiteral("u2"));
        QCOMPARE(Q(connected_[i].Password), QStringLiteral("secret 2"));
        QCOMPARE(Q(connected_[i].ResolutionIndex), QStringLiteral("1"));
    }
    QCOMPARE(Q(connected_[2].Address), QStringLiteral("10.0.0.1"));
    QCOMPARE(Q(connected_[2].Password), QStringLiteral("pw1"));

    // A double click on the empty part of the list connects nothing.
    Form1->ListView1->clearSelection();
    DoubleClick(QPoint(100, 200));
    QCOMPARE(connected_.size(), qsizetype(3));
}

void Windows::selectionIsHiddenWithoutFocus()
{
    Start("one|h|1|u|p|0\r\n");
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    SelectRow(0);
    QVERIFY(Form1->ListView1->hasFocus());
    const auto highlight = [] { return Form1->ListView1->palette().color(QPalette::Highlight); };
    const QColor base = Form1->ListView1->palette().color(QPalette::Base);
    QVERIFY(highlight() != base);
    Form1->Button2->setFocus(Qt::TabFocusReason);
    QCOMPARE(highlight(), base);
    QCOMPARE(Form1->SelectedRow(), 0);
    Form1->ListView1->setFocus(Qt::TabFocusReason);
    QVERIFY(highlight() != base);
}

// The list's keys as a native list in a window answers them.
void Windows::listKeysAsOnWindows()
{
    Start("one|10.0.0.1|3389|u1|pw1|0\r\ntwo|10.0.0.2|3390|u2|pw2|1\r\n");
    QTreeView* list = Form1->ListView1;
    list->setFocus(Qt::TabFocusReason);
    QCOMPARE(Form1->SelectedRow(), -1);
    // Enter without a selected row connects nothing.
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(connected_.isEmpty());
    // The first Down selects the first row, the next one the second.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(Form1->SelectedRow(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(Form1->SelectedRow(), 1);
    // Enter and the keypad's Enter connect to the selected row, as a double click does.
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(connected_.size(), qsizetype(2));
    for (const HostEntry& entry : connected_)
        QCOMPARE(Q(entry.Address), QStringLiteral("10.0.0.2"));
    // Up with no selection selects the current row instead of moving past it.
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(Form1->SelectedRow(), 1);
}

void Windows::menuFromTheKeyboardAtTheCurrentRow_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Shift+F10") << 0;
    QTest::newRow("Menu key") << 1;
    QTest::newRow("Menu key under X (a context menu event first)") << 2;
}

void Windows::menuFromTheKeyboardAtTheCurrentRow()
{
    QFETCH(int, how);
    Start("one|10.0.0.1|3389|u1|pw1|0\r\ntwo|10.0.0.2|3390|u2|pw2|1\r\nthree|10.0.0.3|3389|u3|pw3|0\r\n");
    QTreeView* list = Form1->ListView1;
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(Form1->SelectedRow(), 1);
    switch (how) {
    case 0:
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        break;
    case 1:
        QTest::keyClick(list, Qt::Key_Menu);
        break;
    default: {
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(5, 5), list->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(list, &request);
        QTest::keyClick(Form1->PopupMenu1, Qt::Key_Menu);
        break;
    }
    }
    QMenu* menu = Form1->PopupMenu1;
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->activeAction(), Form1->N1);
    const QRect row = list->visualRect(list->currentIndex());
    const QPoint rowBottom = list->viewport()->mapToGlobal(row.bottomLeft());
    QVERIFY2(qAbs(menu->pos().y() - rowBottom.y()) <= 2,
             qPrintable(QStringLiteral("menu at %1, row ends at %2").arg(menu->pos().y()).arg(rowBottom.y())));
    // Enter runs the active item: Connect, on the selected row.
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(connected_.size(), qsizetype(1));
    QCOMPARE(Q(connected_[0].Address), QStringLiteral("10.0.0.2"));
}

// Enter presses the button that has the focus, in the main window and in the dialogs; in a box
// it still confirms nothing.
void Windows::enterPressesTheFocusedButton()
{
    Start(QByteArray());
    bool openAfterEnterInABox = false;
    WhenModal<TForm2>([&](TForm2* dialog) {
        QTest::keyClick(dialog->Edit1, Qt::Key_Return);
        openAfterEnterInABox = dialog->isVisible();
        dialog->Button2->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dialog->Button2, Qt::Key_Enter, Qt::KeypadModifier);
    });
    Form1->Button2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Form1->Button2, Qt::Key_Return);
    QVERIFY(openAfterEnterInABox);
    QVERIFY(!Form2->isVisible());
    QCOMPARE(RowCount(), 0);

    WhenModal<TForm2>([](TForm2* dialog) {
        dialog->Button1->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dialog->Button1, Qt::Key_Return);
    });
    QTest::keyClick(Form1->Button2, Qt::Key_Return);
    QTRY_COMPARE(RowCount(), 1);
    QCOMPARE(FileLines().size(), qsizetype(1));
}

// What Qt hands a screen reader: each box named by its label, the list and its menu named, and
// no password in a password box's accessible text.
void Windows::controlsAreNamedForAScreenReader()
{
    Start("one|10.0.0.1|3389|u1|S3cr3t-Stored!|0\r\n");
    const auto name = [](QObject* object) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
        return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
    };
    QCOMPARE(name(Form1->ListView1), QStringLiteral("主机列表"));
    QCOMPARE(name(Form1->PopupMenu1), QStringLiteral("主机操作"));
    for (THostDialog* dialog : {static_cast<THostDialog*>(Form2), static_cast<THostDialog*>(Form3)}) {
        const struct {
            QWidget* Box;
            const char* Name;
        } boxes[] = {{dialog->Edit1, "主机名称"}, {dialog->Edit2, "主机地址"}, {dialog->Edit3, "主机端口"},
                     {dialog->Edit4, "管理帐号"}, {dialog->Edit5, "登录密码"}};
        for (const auto& box : boxes)
            QCOMPARE(name(box.Box), QString::fromUtf8(box.Name));
        QCOMPARE(dialog->ComboBox1->accessibleDescription(), dialog->ComboBox1->currentText());
        dialog->ComboBox1->setCurrentIndex(2);
        QCOMPARE(dialog->ComboBox1->accessibleDescription(), QStringLiteral("1280x1024"));
    }

    SelectRow(0);
    WhenModal<TForm3>([](TForm3* dialog) {
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(dialog->Edit5);
        QVERIFY(box && box->state().passwordEdit);
        QCOMPARE(dialog->Edit5->text(), QStringLiteral("S3cr3t-Stored!"));
        QVERIFY(!box->text(QAccessible::Value).contains(QStringLiteral("S3cr3t")));
        QAccessibleTextInterface* text = box->textInterface();
        QVERIFY(text);
        QVERIFY(!text->text(0, text->characterCount()).contains(QStringLiteral("S3cr3t")));
        int start = 0, end = 0;
        QVERIFY(!text->textAtOffset(2, QAccessible::LineBoundary, &start, &end).contains(QStringLiteral("S3cr3t")));
        dialog->Button2->click();
    });
    Click(Form1->Button4);
    QVERIFY(!Form3->isVisible());

    TPasswordPrompt prompt(QStringLiteral("10.0.0.5:3389"), QStringLiteral("a"), QString());
    QCOMPARE(name(prompt.PasswordEdit), QStringLiteral("登录密码"));
    QCOMPARE(prompt.PasswordEdit->accessibleDescription(), QStringLiteral("连接到 10.0.0.5:3389"));
}

void Windows::failedSaveKeepsTheDialogOpenAndAddsOnce()
{
    Start("kept|h|1|u|p|0\r\n");
    // A real failed save: past the file-size limit write() fails with EFBIG (the signal
    // that would end the process is ignored).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t unlimited = limit.rlim_cur;

    BoxSeen errors[2];
    bool openAfterFailures = false;
    int rowsAfterFailures = -1;
    WhenModal<TForm2>([&](TForm2* dialog) {
        limit.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (BoxSeen& error : errors) {
            AnswerBox(error);
            Click(dialog->Button1);
        }
        limit.rlim_cur = unlimited;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        openAfterFailures = dialog->isVisible();
        rowsAfterFailures = RowCount();
        Click(dialog->Button1);
    });
    Click(Form1->Button2);
    limit.rlim_cur = unlimited;
    ::setrlimit(RLIMIT_FSIZE, &limit);

    for (const BoxSeen& error : errors) {
        QCOMPARE(error.Icon, QMessageBox::Critical);
        QCOMPARE(error.Title, ApplicationTitleText());
        QVERIFY2(error.Text.contains(QStringLiteral("rdp.dat")) && error.Text.endsWith(QLatin1Char('.')),
                 qPrintable(error.Text));
        QCOMPARE(error.Buttons, QStringList({"确定"}));
    }
    QVERIFY(openAfterFailures);
    QCOMPARE(rowsAfterFailures, 1);
    QVERIFY(!Form2->isVisible());
    QCOMPARE(RowCount(), 2);
    const QStringList lines = FileLines();
    QCOMPARE(lines.size(), qsizetype(2));
    QVERIFY(lines[1].startsWith(QStringLiteral("A001|")));
    QCOMPARE(HostLines->Lines.size(), std::size_t(2));
}

// A second copy of the program runs on the same folder. Each adds a host; the file holds
// both, and this copy's list shows the other's host once its window is activated again.
void Windows::twoRunningCopiesKeepEachOthersHosts()
{
    Start("kept|10.0.0.1|3389|admin||0\r\n");
    QTemporaryDir logs;
    testsupport::TalkingProcess other({RUNNING_COPY_PATH, folder_->path().toStdString() + "/"},
                                      testsupport::EnvironmentWith({}), logs.filePath("copy.log").toStdString());
    QCOMPARE(other.ReadLine(std::chrono::seconds(20)), std::string("started, rows: kept"));

    WhenModal<TForm2>([](TForm2* dialog) {
        dialog->Edit1->setText(QStringLiteral("mine"));
        Click(dialog->Button1);
    });
    Click(Form1->Button2);
    QVERIFY(other.Send("add theirs"));
    QCOMPARE(other.ReadLine(std::chrono::seconds(20)), std::string("rows: kept mine theirs"));

    QStringList names;
    for (const QString& line : FileLines())
        names << line.section(QLatin1Char('|'), 0, 0);
    QCOMPARE(names, QStringList({"kept", "mine", "theirs"}));

    QCOMPARE(RowCount(), 2);
    SelectRow(1);
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    QCOMPARE(RowCount(), 3);
    QCOMPARE(RowText(2, 0), QStringLiteral("theirs"));
    QCOMPARE(Form1->SelectedRow(), 1);
}

void Windows::plainMessageBox()
{
    Start(QByteArray());
    BoxSeen seen;
    QMessageBox::StandardButton escape = QMessageBox::NoButton;
    QPoint centre;
    QRect box, text, button;
    QFont font;
    WhenModal<QMessageBox>([&](QMessageBox* shown) {
        seen.Title = shown->windowTitle();
        seen.Text = shown->text();
        seen.Icon = shown->icon();
        for (QAbstractButton* part : shown->buttons())
            seen.Buttons << part->text();
        escape = shown->standardButton(shown->escapeButton());
        centre = shown->frameGeometry().center();
        box = shown->rect();
        font = shown->font();
        if (auto* label = shown->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            text = QRect(label->mapTo(shown, label->contentsRect().topLeft()), label->contentsRect().size());
        QAbstractButton* ok = shown->button(QMessageBox::Ok);
        button = QRect(ok->mapTo(shown, QPoint(0, 0)), ok->size());
        QTest::keyClick(shown, Qt::Key_Escape);
    });
    ui_.ShowMessage(u"保存临时RDP配置失败");
    QCOMPARE(seen.Text, QStringLiteral("保存临时RDP配置失败"));
    QCOMPARE(seen.Title, ApplicationTitleText());
    QCOMPARE(seen.Title, QStringLiteral("app_window_tests"));
    QCOMPARE(seen.Icon, QMessageBox::NoIcon);
    QCOMPARE(seen.Buttons, QStringList({"确定"}));
    QCOMPARE(escape, QMessageBox::Ok);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY((centre - screenCentre).manhattanLength() <= 2);

    // The layout of a standard message dialog, in dialog units of the box's font: a quarter
    // of the average width of the Latin letters across, an eighth of the font's height down.
    // Margins of 8 units, 10 between the text and the button, the button 50 by 14 units and
    // centred.
    const QFontMetrics metrics(font);
    const double across = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52 / 4.0;
    const double down = metrics.height() / 8.0;
    const auto units = [](int count, double unit) { return qRound(count * unit); };
    const QString layout = QStringLiteral("box %1x%2, text %3,%4 %5x%6, button %7,%8 %9x%10")
                               .arg(box.width()).arg(box.height()).arg(text.x()).arg(text.y())
                               .arg(text.width()).arg(text.height()).arg(button.x()).arg(button.y())
                               .arg(button.width()).arg(button.height());
    QVERIFY2(!text.isEmpty(), qPrintable(layout));
    QVERIFY2(text.left() == units(8, across) && text.top() == units(8, down), qPrintable(layout));
    QVERIFY2(box.width() - 1 - text.right() >= units(8, across), qPrintable(layout));
    QVERIFY2(button.top() - text.bottom() - 1 == units(10, down), qPrintable(layout));
    QVERIFY2(box.height() - 1 - button.bottom() == units(8, down), qPrintable(layout));
    QVERIFY2(qAbs(button.left() - (box.width() - 1 - button.right())) <= 1, qPrintable(layout));
    QVERIFY2(button.width() >= units(50, across) && button.height() == units(14, down), qPrintable(layout));
}

// Compositors (Wayland) place a dialog only over its transient parent and keep it above it, and
// a box may come while another window has the focus (a failure once a session has ended):
// every dialog and box belongs to the main window, or to the dialog open over it, whichever
// window is active. None of them offers to maximise.
void Windows::everyDialogAndBoxBelongsToTheMainWindow()
{
    Start(QByteArray());
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("another window"));
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

    struct Seen {
        QString What;
        QWindow* Parent = nullptr;
        Qt::WindowFlags Flags;
        QString Title;
    };
    QList<Seen> seen;
    const auto record = [&seen](const QString& what) {
        WhenModal<QDialog>([&seen, what](QDialog* modal) {
            seen << Seen{what, modal->windowHandle() ? modal->windowHandle()->transientParent() : nullptr,
                         modal->windowFlags(), modal->windowTitle()};
            modal->reject();
        });
    };
    const ServerCertificate certificate{u"10.0.0.5", u"3389", u"CN = vm", u"CN = vm", u"ab:cd"};
    std::u16string typed;
    record(QStringLiteral("plain box"));
    ui_.ShowMessage(u"无法连接到远程计算机 10.0.0.5:3389");
    record(QStringLiteral("error box"));
    ui_.ShowError(u"failed");
    record(QStringLiteral("delete question"));
    AskDeleteHost();
    record(QStringLiteral("certificate question"));
    AskTrustServerCertificate(certificate);
    record(QStringLiteral("changed certificate"));
    ShowChangedServerCertificate(certificate, certificate);
    record(QStringLiteral("password prompt"));
    AskConnectPassword(u"10.0.0.5:3389", u"a", u"", typed);
    record(QStringLiteral("add dialog"));
    Form2->ShowModal();
    record(QStringLiteral("modify dialog"));
    Form3->ShowModal();
    QCOMPARE(seen.size(), 8);
    for (const Seen& dialog : seen) {
        QVERIFY2(dialog.Parent == Form1->windowHandle(), qPrintable(dialog.What));
        // The title and a close button only, where a window manager honours the hints.
        QVERIFY2(dialog.Flags & Qt::CustomizeWindowHint, qPrintable(dialog.What));
        QVERIFY2(dialog.Flags & Qt::WindowCloseButtonHint, qPrintable(dialog.What));
        QVERIFY2(!(dialog.Flags & Qt::WindowMaximizeButtonHint), qPrintable(dialog.What));
        QVERIFY2(!(dialog.Flags & Qt::WindowMinimizeButtonHint), qPrintable(dialog.What));
    }
    // Each question carries its own title, as the Windows client titles its certificate boxes.
    const QStringList titles{ApplicationTitleText(), ApplicationTitleText(), QStringLiteral("提示"),
                             QStringLiteral("远程桌面连接"), QStringLiteral("远程桌面连接"),
                             QStringLiteral("输入密码"), Q(expected::AddCaption), Q(expected::ModifyCaption)};
    for (int i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i].Title, titles[i]);

    // A check's box over the Add dialog belongs to the dialog.
    QWindow* boxParent = nullptr;
    WhenModal<TForm2>([&](TForm2* dialog) {
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            boxParent = box->windowHandle()->transientParent();
            box->accept();
            dialog->reject();
        });
        ui_.ShowMessage(u"check");
    });
    Form2->ShowModal();
    QCOMPARE(boxParent, Form2->windowHandle());
}

// A desktop may offer to maximise a window of one size, or to minimise a modal dialog, where it
// draws the title bar itself (Qt's own title bar under a Wayland compositor): the window keeps
// its size, and the dialog comes back over the main window once that is activated (clicked).
void Windows::noWindowIsMaximisedAndNoModalDialogLost()
{
    Start(QByteArray());
    const QRect normal = Form1->geometry();
    Form1->setWindowState(Qt::WindowMaximized);
    QTRY_VERIFY(!Form1->isMaximized());
    QTRY_COMPARE(Form1->geometry(), normal);
    Form1->setWindowState(Qt::WindowFullScreen);
    QTRY_VERIFY(!Form1->isFullScreen());
    QTRY_COMPARE(Form1->geometry(), normal);

    bool maximised = true, minimised = true, active = false;
    // Inside the dialog's loop every wait is bounded and the dialog always closed, so that a
    // failure never leaves the test hanging in it.
    WhenModal<TForm2>([&](TForm2* dialog) {
        dialog->setWindowState(Qt::WindowMaximized);
        (void)QTest::qWaitFor([&] { return !dialog->isMaximized(); }, 3000);
        maximised = dialog->isMaximized() ||
                    dialog->size() != QSize(expected::DialogClientWidth, expected::DialogClientHeight);
        dialog->setWindowState(Qt::WindowMinimized);
        QTest::qWait(50);
        Form1->activateWindow();
        (void)QTest::qWaitFor([&] { return !dialog->isMinimized() && dialog->isActiveWindow(); }, 3000);
        minimised = dialog->isMinimized();
        active = dialog->isActiveWindow();
        dialog->reject();
    });
    Form2->ShowModal();
    QVERIFY(!maximised);
    QVERIFY(!minimised);
    QVERIFY(active);
}

// A minimised dialog's surface made anew (where nothing restores a minimised window): the same
// dialog stays open and modal with what was typed in it, and confirming it then works once.
void Windows::aDialogMadeAnewStaysOpen()
{
    Start(QByteArray());
    bool open = false, modal = false, minimised = true;
    QString kept;
    WhenModal<TForm2>([&](TForm2* dialog) {
        (void)QTest::qWaitForWindowActive(dialog);
        dialog->Edit1->setText(QStringLiteral("kept"));
        dialog->setWindowState(Qt::WindowMinimized);
        ShowModalWindowAnew(*dialog);
        // Still the modal window once the events of the change have been handled.
        QTimer::singleShot(50, dialog, [&, dialog] {
            open = dialog->isVisible();
            modal = QApplication::activeModalWidget() == dialog;
            minimised = dialog->isMinimized();
            kept = dialog->Edit1->text();
            Click(dialog->Button1);
        });
    });
    Form2->ShowModal();
    QVERIFY(open);
    QVERIFY(modal);
    QVERIFY(!minimised);
    QCOMPARE(kept, QStringLiteral("kept"));
    QVERIFY(!Form2->isVisible());
    QCOMPARE(RowCount(), 1);
    QCOMPARE(FileLines().size(), qsizetype(1));

    // A question made anew still answers what was pressed.
    WhenModal<QMessageBox>([](QMessageBox* box) {
        ShowModalWindowAnew(*box);
        QTimer::singleShot(50, box, [box] { box->button(QMessageBox::Ok)->click(); });
    });
    QVERIFY(AskDeleteHost());
}

// After a check's box the keyboard is the dialog's again, in the box the check named: every
// desktop hands it back, and the program asks for it where nobody does (an X server without a
// window manager).
void Windows::focusComesBackToTheDialogAfterItsBox()
{
    Start(QByteArray());
    QWidget* focused = nullptr;
    bool dialogActive = false;
    WhenModal<TForm2>([&](TForm2* dialog) {
        (void)QTest::qWaitForWindowActive(dialog);
        dialog->Edit1->clear();
        WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        Click(dialog->Button1);
        dialogActive = QTest::qWaitFor([&] { return dialog->isActiveWindow(); }, 3000);
        focused = QApplication::focusWidget();
        dialog->reject();
    });
    Form2->ShowModal();
    QVERIFY(dialogActive);
    QCOMPARE(focused, Form2->Edit1);
    QTRY_VERIFY(Form1->isActiveWindow());
}

// Closing the main window while a connect waits ends the program only after the wait.
void Windows::quitDuringTheConnectWaitTakesEffectAfterIt()
{
    Start(QByteArray());
    QElapsedTimer clock;
    qint64 closedAt = -1, waitEnded = -1;
    bool closedWhileWaiting = false;
    QTimer::singleShot(0, [&] {
        clock.start();
        QTimer::singleShot(100, [&] {
            closedAt = clock.elapsed();
            Form1->close();
            closedWhileWaiting = !Form1->isVisible();
        });
        WaitPumping(600);
        waitEnded = clock.elapsed();
    });
    // A broken quit must not hang the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(5000);
    const int code = QApplication::exec();
    const qint64 loopEnded = clock.elapsed();
    QCOMPARE(code, 0);
    QVERIFY(closedWhileWaiting);
    QVERIFY2(closedAt >= 90 && closedAt < 600, qPrintable(QString::number(closedAt)));
    // The wait counts whole milliseconds of the tick count, which may stand up to 1 ms behind
    // this clock when the wait starts.
    QVERIFY2(waitEnded >= 599, qPrintable(QString::number(waitEnded)));
    QVERIFY(loopEnded >= waitEnded);
}

// The summary box after a paste, kept as a picture where RDPBATCH_SCREENSHOT_DIR names a folder.
void KeepPicture(QWidget* widget, const QString& name)
{
    const QByteArray folder = qgetenv("RDPBATCH_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    if (!QTest::qWaitForWindowExposed(widget))
        return;
    QTest::qWait(200);  // until the window manager has framed and drawn it
    widget->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name);
    // The whole screen as well, with the main window under the box (a window manager's frames
    // where one runs).
    if (QScreen* screen = widget->screen())
        screen->grabWindow(0).save(QString::fromLocal8Bit(folder) + QStringLiteral("/screen-") + name);
}

// A spreadsheet's range under its header, a bare address of a host already there, a catalogue
// line, one the Add dialog would refuse and an IPv6 address with a port: Ctrl+V with the list
// focused adds them as one change and says what it left out.
void Windows::pasteIntoTheListAddsManyHostsAtOnce()
{
    Start("kept|10.0.0.1|3389|Administrator||0\r\n");
    QGuiApplication::clipboard()->setText(QStringLiteral(
        "名称\t地址\t端口\t帐号\t密码\t分辨率\r\n"
        "web\t10.0.0.2\t3390\tops\tpw 1\t1024x768\r\n"
        "\r\n"
        "10.0.0.1\r\n"
        "db|10.0.0.3\r\n"
        "no address||3389\r\n"
        "[fd00::9]:3391\r\n"));
    // Elsewhere than in the list, Ctrl+V is no paste of hosts.
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    Form1->Button2->setFocus();
    QTest::keyClick(Form1->Button2, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(RowCount(), 1);

    Form1->ListView1->setFocus();
    BoxSeen seen;
    WhenModal<QMessageBox>([&seen](QMessageBox* box) {
        seen.Title = box->windowTitle();
        seen.Text = box->text();
        seen.Icon = box->icon();
        KeepPicture(box, QStringLiteral("paste-summary.png"));
        box->button(QMessageBox::Ok)->click();
    });
    QTest::keyClick(Form1->ListView1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(seen.Text, QStringLiteral("已添加 3 台主机。\n跳过 2 项：\n"
                                       "第 4 行：已有地址、端口和帐号都相同的主机\n"
                                       "第 6 行：主机地址不能为空"));
    QCOMPARE(seen.Title, ApplicationTitleText());
    QCOMPARE(seen.Icon, QMessageBox::NoIcon);

    QCOMPARE(RowCount(), 4);
    const QStringList shown = {RowText(1, 0), RowText(1, 1), RowText(2, 0), RowText(2, 1), RowText(3, 0),
                               RowText(3, 1)};
    QCOMPARE(shown, QStringList({"web", "10.0.0.2:3390", "db", "10.0.0.3:3389", "[fd00::9]", "[fd00::9]:3391"}));
    QCOMPARE(Form1->SelectedRow(), 1);  // the first host added
    const QStringList lines = FileLines();
    QCOMPARE(lines.size(), qsizetype(4));
    const auto pieces = SplitHostLine(lines[1].toStdU16String());
    QVERIFY(LooksProtected(pieces[4]));
    QCOMPARE(Q(EntryFromPieces(pieces).Password), QStringLiteral("pw 1"));
    QCOMPARE(Q(pieces[5]), QStringLiteral("1"));
    QVERIFY(lines[2].startsWith(QStringLiteral("db|10.0.0.3|3389|Administrator|")));
}

void Windows::pasteThatCannotBeSavedAddsNothing()
{
    Start("kept|10.0.0.1|3389|Administrator||0\r\n");
    const QStringList before = FileLines();
    QString many;
    for (int i = 0; i < 200; ++i)
        many += QStringLiteral("10.2.0.%1\n").arg(i);
    QGuiApplication::clipboard()->setText(many);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = 200;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    BoxSeen error;
    AnswerBox(error);
    Form1->ListView1->setFocus();
    QTest::keyClick(Form1->ListView1, Qt::Key_V, Qt::ControlModifier);
    limit.rlim_cur = unlimited;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    QCOMPARE(error.Icon, QMessageBox::Critical);
    QVERIFY2(error.Text.contains(QStringLiteral("rdp.dat")), qPrintable(error.Text));
    QCOMPARE(RowCount(), 1);
    QCOMPARE(HostLines->Lines.size(), std::size_t(1));
    QCOMPARE(FileLines(), before);
}

// Files dragged from a file manager and dropped on the list, delivered as the platform
// delivers them: .rdp profiles as mstsc and other tools write them, a text file of host lines,
// and what is refused.
void Windows::filesDroppedOnTheWindowAreRead()
{
    Start(QByteArray());
    const auto put = [this](const QString& name, const QByteArray& bytes) {
        QFile file(folder_->filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return QUrl::fromLocalFile(file.fileName());
    };
    const QString mstsc = QStringLiteral("screen mode id:i:2\r\ndesktopwidth:i:1024\r\ndesktopheight:i:768\r\n"
                                         "full address:s:10.3.0.1:3390\r\nusername:s:CORP\\admin\r\n"
                                         "alternate shell:s:cmd.exe\r\n");
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(mstsc.utf16()), mstsc.size() * 2);
    QByteArray big = "full address:s:big.example\r\n";
    big.append(QByteArray(1024 * 1024, ' '));
    QMimeData data;
    data.setUrls({put(QStringLiteral("网站 01.rdp"), utf16),
                  put(QStringLiteral("u8.rdp"), "\xEF\xBB\xBF" "full address:s:[fd00::3]\nusername:s:ops\n"),
                  put(QStringLiteral("hosts.txt"), "a|10.3.0.2\r\n10.3.0.3:3391\r\n"),
                  put(QStringLiteral("big.rdp"), big),
                  put(QStringLiteral("empty.rdp"), "screen mode id:i:2\r\n")});

    QWindow* window = Form1->windowHandle();
    const QPoint at = Form1->ListView1->viewport()->mapTo(Form1, QPoint(20, 20));
    const QPlatformDragQtResponse drag =
        QWindowSystemInterface::handleDrag(window, &data, at, Qt::CopyAction, Qt::LeftButton, {});
    QVERIFY(drag.isAccepted());
    BoxSeen seen;
    AnswerBox(seen);
    const QPlatformDropQtResponse drop =
        QWindowSystemInterface::handleDrop(window, &data, at, Qt::CopyAction, Qt::LeftButton, {});
    QVERIFY(drop.isAccepted());
    QTRY_VERIFY_WITH_TIMEOUT(!seen.Text.isEmpty(), 5000);
    QCOMPARE(seen.Text, QStringLiteral("已添加 4 台主机。\n跳过 2 项：\n"
                                       "big.rdp：文件大于 1 MiB，未读取\n"
                                       "empty.rdp：文件中没有主机地址（full address）"));
    QCOMPARE(RowCount(), 4);
    QStringList shown;
    for (int row = 0; row < RowCount(); ++row)
        shown << RowText(row, 0) + QLatin1Char(' ') + RowText(row, 1);
    QCOMPARE(shown, QStringList({"网站 01 10.3.0.1:3390", "u8 [fd00::3]:3389", "a 10.3.0.2:3389",
                                 "10.3.0.3 10.3.0.3:3391"}));
    const QStringList lines = FileLines();
    QCOMPARE(lines.size(), qsizetype(4));
    QVERIFY(lines[0].startsWith(QStringLiteral("网站 01|10.3.0.1|3390|CORP\\admin|")));
    QVERIFY(lines[0].endsWith(QStringLiteral("|1")));
}

// What a command throws, and what anything else run from the event loop throws, never leaves
// the loop: it is shown in the error box with its text, and the windows go on working.
void Windows::aFailureNoCommandExpectedIsShownAndTheProgramGoesOn()
{
    Start("one|10.0.0.1|3389|u1|pw1|0\r\n");
    SetHostConnector([](const HostEntry&) { throw std::runtime_error("无法连接：设备出错"); });
    SelectRow(0);
    BoxSeen seen;
    AnswerBox(seen);
    Click(Form1->Button1);
    QTRY_VERIFY_WITH_TIMEOUT(!seen.Text.isEmpty(), 5000);
    QCOMPARE(seen.Text, QStringLiteral("无法连接：设备出错."));
    QCOMPARE(seen.Buttons, QStringList({QStringLiteral("确定")}));

    // Outside any command: a timer's handler.
    BoxSeen later;
    AnswerBox(later);
    QTimer::singleShot(0, Form1, [] { throw std::bad_alloc(); });
    QTRY_VERIFY_WITH_TIMEOUT(!later.Text.isEmpty(), 5000);
    QCOMPARE(later.Text, QStringLiteral("std::bad_alloc."));

    SetHostConnector([this](const HostEntry& entry) { connected_ << entry; });
    QVERIFY(Form1->isVisible());
    Click(Form1->Button1);
    QCOMPARE(connected_.size(), qsizetype(1));
    QCOMPARE(FileLines().size(), qsizetype(1));
}

// The program's own application object, with its last guard around every event.
int main(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    Windows test;
    return QTest::qExec(&test, argc, argv);
}
#include "windows_test.moc"
