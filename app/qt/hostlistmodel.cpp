#include "hostlistmodel.h"

int HostListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int HostListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant HostListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() ||
        static_cast<std::size_t>(index.row()) >= Rows.size())
        return {};
    const HostRow& row = Rows[static_cast<std::size_t>(index.row())];
    return QString::fromStdU16String(index.column() == 0 ? row.Caption : row.AddressText);
}

QVariant HostListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QStringLiteral("名称") : QStringLiteral("地址");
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
    if (Refilling) {
        Rows.clear();  // keeps the reserved room
        return;
    }
    beginResetModel();
    Rows.clear();
    endResetModel();
}

void HostListModel::ReplaceAll(std::vector<HostRow> rows)
{
    if (!Refilling)
        beginResetModel();
    Rows = std::move(rows);
    if (!Refilling)
        endResetModel();
}

void HostListModel::Insert(int row, const HostRow& text)
{
    if (row < 0 || static_cast<std::size_t>(row) > Rows.size())
        return;
    if (!Refilling)
        beginInsertRows(QModelIndex(), row, row);
    Rows.insert(Rows.begin() + row, text);
    if (!Refilling)
        endInsertRows();
}

void HostListModel::Remove(int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= Rows.size())
        return;
    if (!Refilling)
        beginRemoveRows(QModelIndex(), row, row);
    Rows.erase(Rows.begin() + row);
    if (!Refilling)
        endRemoveRows();
}

void HostListModel::Replace(int row, const HostRow& text)
{
    if (row < 0 || static_cast<std::size_t>(row) >= Rows.size())
        return;
    Rows[static_cast<std::size_t>(row)] = text;
    emit dataChanged(index(row, 0), index(row, 1), {Qt::DisplayRole});
}
