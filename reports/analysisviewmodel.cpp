/*
 * Presents the tree built by buildAnalysisTree as a read-only Qt item model. rootItem holds the
 * header texts and owns every night item, which go with it in the destructor. Each index carries
 * its TreeItem as internal pointer, and itemOf maps an invalid index back to the root, so all
 * overrides share one lookup.
 */
#include "analysisviewmodel.h"

#include "treebuilders.h"
#include "treeitem.h"

namespace Lumo {

AnalysisViewModel::AnalysisViewModel(const QList<NightInfo> *nights, QObject *parent)
    : QAbstractItemModel(parent)
    , rootItem(new TreeItem({tr("Attribute"), tr("Value")}))
    , nights(nights)
{
    // A null list leaves a tree with only the headers and no rows.
    if (!nights)
        return;
    const QList<TreeItem *> nightItems = buildAnalysisTree(*nights);
    for (TreeItem *item : nightItems)
        rootItem->appendChild(item);
}

AnalysisViewModel::~AnalysisViewModel()
{
    delete rootItem;
}

TreeItem *AnalysisViewModel::itemOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return rootItem;
    return static_cast<TreeItem *>(index.internalPointer());
}

QModelIndex AnalysisViewModel::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex checks row and column against rowCount and columnCount of the parent, so the child
    // lookup gets a row in range.
    if (!hasIndex(row, column, parent))
        return {};
    TreeItem *child = itemOf(parent)->child(row);
    if (!child)
        return {};
    return createIndex(row, column, child);
}

QModelIndex AnalysisViewModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    TreeItem *parentItem = itemOf(index)->parentItem();
    // A top-level night has the root as parent, which the view knows only as the invalid index.
    if (!parentItem || parentItem == rootItem)
        return {};
    // Only column 0 has children, so a parent always sits there.
    return createIndex(parentItem->row(), 0, parentItem);
}

int AnalysisViewModel::rowCount(const QModelIndex &parent) const
{
    // An index in the Value column reports zero rows, keeping children under column 0.
    if (parent.column() > 0)
        return 0;
    return itemOf(parent)->childCount();
}

int AnalysisViewModel::columnCount(const QModelIndex &parent) const
{
    return itemOf(parent)->columnCount();
}

QVariant AnalysisViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return itemOf(index)->data(index.column());
}

QVariant AnalysisViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return rootItem->data(section);
    return {};
}

Qt::ItemFlags AnalysisViewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractItemModel::flags(index);
}

} // namespace Lumo
