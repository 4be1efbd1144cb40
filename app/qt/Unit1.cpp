#include "Unit1.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "Unit2.h"
#include "Unit3.h"
#include "designedwidgets.h"
#include "filesystem.h"
#include "hostlistmodel.h"
#include "messageboxes.h"
#include "pub.h"
#include "securewipe.h"

TForm1* Form1 = nullptr;

namespace {

// The local files among what was dragged or copied, as the file system names them.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList paths;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
    return paths;
}

// Rows a little taller than the text, as a native report-style list draws them.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(option.fontMetrics.height() + 4);
        return size;
    }
};

// What a screen reader calls the pop-up menu, which has no caption of its own.
const char16_t MenuName[] = u"主机操作";

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, DesignFlags(WindowDesign::Form1.Window, Qt::Window))
{
    ApplyDesign(*this, WindowDesign::Form1.Window);
    CreateControls();
    SetUpList();
    CreateMenu();
    SetFocusOrder();
    ConnectEvents();
    FormCreate();
}

void TForm1::CreateControls()
{
    const WindowDesign::MainWindow& design = WindowDesign::Form1;
    Model = new HostListModel(Rows, this);
    ListView1 = new QTreeView(this);
    ListView1->setGeometry(DesignPlace(design.ListView1.Place));
    Button1 = MakeButton(this, design.Button1);
    Button2 = MakeButton(this, design.Button2);
    Button4 = MakeButton(this, design.Button4);
    Button3 = MakeButton(this, design.Button3);
    Label1 = new QLabel(DesignText(design.Label1.Text), this);
    Label1->setGeometry(DesignPlace(design.Label1.Place));
}

// A report-style list: whole rows, one at a time, in the catalogue's order, columns of fixed
// width that cannot be moved or sorted, captions not editable, the selection drawn only while
// the list has the focus.
void TForm1::SetUpList()
{
    ListView1->setAccessibleName(DesignText(WindowDesign::Form1.ListView1.Text));
    ListView1->setModel(Model);
    ListView1->setItemDelegate(new RowDelegate(ListView1));
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSortingEnabled(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setAllColumnsShowFocus(true);
    QHeaderView* header = ListView1->header();
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(QHeaderView::Fixed);
    int section = 0;
    for (const WindowDesign::Column& column : WindowDesign::Form1.ListView1Columns)
        header->resizeSection(section++, column.Width);
    ShowSelection(false);  // until the list has the focus
}

void TForm1::CreateMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setAccessibleName(QString::fromUtf16(MenuName));
    QAction** items[] = {&N1, &N2, &N3, &N4, &N5, &N6};
    int index = 0;
    for (const WindowDesign::MenuItem& item : WindowDesign::Form1.PopupMenu1)
        *items[index++] = item.IsSeparator() ? PopupMenu1->addSeparator()
                                             : PopupMenu1->addAction(DesignText(item.Caption));
}

// The Tab key's round; the first control in it has the focus when the window opens.
void TForm1::SetFocusOrder()
{
    const WindowDesign::MainWindow& design = WindowDesign::Form1;
    QWidget* first = SetTabOrder({{design.ListView1, ListView1},
                                  {design.Button1, Button1},
                                  {design.Button2, Button2},
                                  {design.Button3, Button3},
                                  {design.Button4, Button4}});
    first->setFocus();
}

void TForm1::ConnectEvents()
{
    // The pop-up menu opens on a right click anywhere in the list, its header included,
    // also when no row is selected.
    for (QWidget* part : {static_cast<QWidget*>(ListView1), ListView1->viewport(),
                          static_cast<QWidget*>(ListView1->header())})
        part->installEventFilter(this);

    // Files dropped anywhere on the window, the list included.
    setAcceptDrops(true);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ListView1, &QTreeView::doubleClicked, this, &TForm1::ListView1DblClick);
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
    connect(N3, &QAction::triggered, this, &TForm1::N3Click);
    connect(N4, &QAction::triggered, this, &TForm1::N4Click);
    connect(N6, &QAction::triggered, this, &TForm1::N6Click);
}

void TForm1::ShowCentred()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

void TForm1::FormCreate()
{
    LoadList();
}

void TForm1::LoadList()
{
    ::LoadList(*this, Rows);
}

void TForm1::Button1Click()
{
    GuardCommand([this] { ConnectCommand(*this, Rows); });
}

void TForm1::N1Click()
{
    GuardCommand([this] { ConnectCommand(*this, Rows); });
}

void TForm1::ListView1DblClick()
{
    GuardCommand([this] { ConnectCommand(*this, Rows); });  // does nothing without a selected row
}

void TForm1::Button2Click()
{
    GuardCommand([this] { AddCommand(*Form2); });
}

void TForm1::N3Click()
{
    GuardCommand([this] { AddCommand(*Form2); });
}

void TForm1::Button3Click()
{
    GuardCommand([this] { DeleteCommand(*this, Rows); });
}

void TForm1::N4Click()
{
    GuardCommand([this] { DeleteCommand(*this, Rows); });
}

void TForm1::Button4Click()
{
    GuardCommand([this] { ModifyCommand(*this, Rows, *Form3); });
}

void TForm1::N6Click()
{
    GuardCommand([this] { ModifyCommand(*this, Rows, *Form3); });
}

void TForm1::ListView1Paste()
{
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    if (!copied)
        return;
    // Files copied in a file manager come as their URLs; their text is only the paths.
    const QStringList files = LocalFiles(copied);
    if (!files.isEmpty()) {
        FormDropFiles(files);
    } else if (copied->hasText()) {
        // The text may hold plain passwords: both copies made of it here are wiped.
        QString text = copied->text();
        std::u16string pasted = text.toStdU16String();
        GuardCommand([&] { PasteHostsCommand(*this, Rows, pasted); });
        WipeText(pasted);
        SecureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
}

void TForm1::FormDropFiles(const QStringList& paths)
{
    GuardCommand([&] {
        std::vector<std::u16string> files;
        for (const QString& path : paths)
            files.push_back(PathFromNative(QFile::encodeName(path).toStdString()));
        DropFilesCommand(*this, Rows, files);
    });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // The summary box is modal: opened here it would keep the program the files came from
    // waiting for the end of the drop until it is closed.
    QMetaObject::invokeMethod(this, [this, files] { FormDropFiles(files); }, Qt::QueuedConnection);
}

int TForm1::SelectedRow() const
{
    const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

TForm1::~TForm1()
{
    // The list's model reads Rows, which is gone before the widgets are: the list would still
    // ask for row texts while it is hidden on the way out. An empty list asks for none.
    Model->Clear();
}

void TForm1::ClearRows()
{
    Model->Clear();
}

void TForm1::AboutToInsertRow(int row)
{
    Model->BeginInsert(row);
}

// The model makes a row's text from the line the row stands for (RowText), which by now
// holds what `text` says.
void TForm1::InsertRow(int, const HostRow&)
{
    Model->EndInsert();
}

void TForm1::AboutToRemoveRow(int row)
{
    Model->BeginRemove(row);
}

void TForm1::RemoveRow(int)
{
    Model->EndRemove();
}

void TForm1::SetRow(int row, const HostRow&)
{
    Model->Changed(row);
}

void TForm1::SelectRow(int row)
{
    const QModelIndex index = Model->index(row, 0);
    ListView1->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ListView1->scrollTo(index);
}

bool TForm1::ConfirmDelete()
{
    return AskDeleteHost();
}

void TForm1::BeginUpdate()
{
    Model->BeginRefill();
}

void TForm1::EndUpdate()
{
    Model->EndRefill();
}

void TForm1::ReplaceRows(const HostRowMap& rows)
{
    Model->ReplaceAll(rows.RowLines.size());
}

// The selection is drawn only while the list has the focus; a pop-up menu taking the
// keyboard for a moment does not count as losing it.
void TForm1::ShowSelection(bool shown)
{
    if (shown) {
        ListView1->setPalette(QPalette());
        return;
    }
    QPalette hidden = ListView1->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        hidden.setColor(group, QPalette::Highlight, hidden.color(group, QPalette::Base));
        hidden.setColor(group, QPalette::HighlightedText, hidden.color(group, QPalette::Text));
    }
    ListView1->setPalette(hidden);
}

bool TForm1::event(QEvent* event)
{
    // The user comes back to the window: another copy of the program may have saved the
    // catalogue meanwhile.
    if (event->type() == QEvent::WindowActivate)
        GuardCommand([this] { FollowHostFile(*this, Rows); });
    return QWidget::event(event);
}

// The pop-up menu from the keyboard, as a native list opens it: at the current row (the list's
// corner when there is none), its first item active, so that Enter runs it.
void TForm1::PopupMenuAtCurrentRow()
{
    const QModelIndex current = ListView1->currentIndex();
    QPoint at = ListView1->viewport()->rect().topLeft();
    if (current.isValid()) {
        const QRect row = ListView1->visualRect(current);
        at = QPoint(row.left() + row.height(), row.bottom());
    }
    PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    PopupMenu1->setActiveAction(N1);
}

// The list's keys that a native list in a window answers: Enter connects to the selected row,
// as a double click does; the first Up or Down with no row selected selects the current row
// instead of moving past it; Shift+F10 and the Menu key open the pop-up menu.
bool TForm1::ListView1KeyPress(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers != Qt::NoModifier || SelectedRow() < 0)
            return false;
        ListView1DblClick();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (modifiers != Qt::NoModifier || SelectedRow() >= 0 || Model->rowCount() == 0)
            return false;
        SelectRow(ListView1->currentIndex().isValid() ? ListView1->currentIndex().row() : 0);
        return true;
    case Qt::Key_F10:
        if (modifiers != Qt::ShiftModifier)
            return false;
        PopupMenuAtCurrentRow();
        return true;
    case Qt::Key_Menu:
        // Under X, Qt turns the key into a context menu event first, which opened the menu.
        if (!PopupMenu1->isVisible())
            PopupMenuAtCurrentRow();
        return true;
    default:
        return false;
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ContextMenu: {
        const auto* request = static_cast<QContextMenuEvent*>(event);
        if (request->reason() == QContextMenuEvent::Keyboard)
            PopupMenuAtCurrentRow();
        else
            PopupMenu1->popup(request->globalPos());
        return true;
    }
    case QEvent::KeyPress:
        if (watched == ListView1 && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            ListView1Paste();
            return true;
        }
        if (watched == ListView1 && ListView1KeyPress(*static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::FocusIn:
        if (watched == ListView1)
            ShowSelection(true);
        break;
    case QEvent::FocusOut:
        if (watched == ListView1 &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            ShowSelection(false);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
