#pragma once
// The main list's rows: caption and address text of each shown host, in insertion order.

#include <vector>

#include <QAbstractTableModel>

#include "hostentry.h"

class HostListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A whole refill is one model reset, so views do not follow each of its rows.
    void BeginRefill();
    void EndRefill();
    void Clear();
    // Takes `rows` over as they are: a catalogue may hold 100,000 hosts.
    void ReplaceAll(std::vector<HostRow> rows);
    void Insert(int row, const HostRow& text);
    void Remove(int row);
    void Replace(int row, const HostRow& text);

private:
    std::vector<HostRow> Rows;
    bool Refilling = false;
};
