#pragma once

#include "nightinfo.h"

#include <QAbstractItemModel>
#include <QList>

namespace Lumo {

class TreeItem;

// Read-only two-column tree of the nights of an offline analysis. The whole
// tree is built in the constructor and holds its own texts, so the nights
// list may change or go away afterwards; other nights need a new model.
class AnalysisViewModel final : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit AnalysisViewModel(const QList<NightInfo> *nights, QObject *parent = nullptr);
    ~AnalysisViewModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    TreeItem *itemOf(const QModelIndex &index) const;

    TreeItem *rootItem = nullptr;
    // Lent by the analysis window; read only while the constructor runs.
    const QList<NightInfo> *nights = nullptr;
};

} // namespace Lumo
