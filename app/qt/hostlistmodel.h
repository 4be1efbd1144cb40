#pragma once
// The main list's rows, in insertion order. The model keeps no text: a row's caption and
// address are made from the catalogue line it stands for when a view asks for them, so a
// catalogue of 100,000 hosts costs no second copy of its names and addresses, and filling
// the list costs one count.

#include <cstddef>

#include <QAbstractTableModel>

#include "hostcommands.h"

class HostListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // `rows` says which line each row stands for; the calls below say when it changes.
    HostListModel(const HostRowMap& rows, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A whole refill is one model reset, so views do not follow each of its rows.
    void BeginRefill();
    void EndRefill();
    void Clear();
    void ReplaceAll(std::size_t rows);
    // Qt's two steps of a row's insertion or removal: Begin... while the rows read the old
    // state, End... once they read the new one.
    void BeginInsert(int row);
    void EndInsert();
    void BeginRemove(int row);
    void EndRemove();
    void Changed(int row);

private:
    const HostRowMap& Map;
    std::size_t Count = 0;
    bool Refilling = false;
    bool Inserting = false;
    bool Removing = false;
};
