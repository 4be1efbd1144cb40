/*
 * Presents the host rows as a flat, read-only table whose text is fetched from the map on demand.
 * The model keeps its own row count, which changes only between Qt's begin and end notifications.
 * The caller therefore wraps each change in the matching Begin and End calls, and a refill turns
 * everything inside it into one reset.
 */
#include "hostlistmodel.h"

#include <iterator>

#include "windowdesign.h"

namespace {

const auto& Columns = WindowDesign::Form1.ListView1Columns;
const int ColumnCount = static_cast<int>(std::size(Columns));

}  // namespace

HostListModel::HostListModel(const HostRowMap& rows, QObject* parent)
    : QAbstractTableModel(parent), Map(rows)
{
}

int HostListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Count);
}

int HostListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HostListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || static_cast<std::size_t>(index.row()) >= Count)
        return {};
    const HostRow row = RowText(Map, index.row());
    return QString::fromStdU16String(index.column() == 0 ? row.Caption : row.AddressText);
}

QVariant HostListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section < 0 || section >= ColumnCount)
        return {};
    return QString::fromUtf16(Columns[section].Title);
}

void HostListModel::BeginRefill()
{
    beginResetModel();
    Refilling = true;
}

void HostListModel::EndRefill()
{
    Refilling = false;
    endResetModel();
}

void HostListModel::Clear()
{
    ReplaceAll(0);
}

void HostListModel::ReplaceAll(std::size_t rows)
{
    // Within a refill the reset is already open, and a second one must not be nested in it.
    if (!Refilling)
        beginResetModel();
    Count = rows;
    if (!Refilling)
        endResetModel();
}

void HostListModel::BeginInsert(int row)
{
    // A row equal to Count is allowed, as it appends: with 3 rows, 0 to 3 can be inserted but only
    // 0 to 2 removed.
    if (Refilling || row < 0 || static_cast<std::size_t>(row) > Count)
        return;
    beginInsertRows(QModelIndex(), row, row);
    Inserting = true;
}

void HostListModel::EndInsert()
{
    // A refused BeginInsert leaves the flag unset, so Count stays as it was.
    if (!Inserting)
        return;
    Inserting = false;
    ++Count;
    endInsertRows();
}

void HostListModel::BeginRemove(int row)
{
    if (Refilling || row < 0 || static_cast<std::size_t>(row) >= Count)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    Removing = true;
}

void HostListModel::EndRemove()
{
    if (!Removing)
        return;
    Removing = false;
    // Lowered before endRemoveRows, since views ask for rowCount while handling that signal.
    --Count;
    endRemoveRows();
}

void HostListModel::Changed(int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= Count)
        return;
    emit dataChanged(index(row, 0), index(row, 1), {Qt::DisplayRole});
}
