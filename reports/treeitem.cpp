/*
 * A tree node holding one row of column values and owning its children: appendChild adopts a node,
 * destruction frees the whole subtree, and reads out of range give null or an empty value.
 */
#include "treeitem.h"

namespace Lumo {

TreeItem::TreeItem(const QList<QVariant> &data, TreeItem *parent)
    : itemData(data)
    , parent(parent)
{ }

TreeItem::~TreeItem()
{
    // Recursive: each child frees its own children in turn.
    qDeleteAll(children);
}

void TreeItem::appendChild(TreeItem *child)
{
    child->parent = this;
    children.append(child);
}

TreeItem *TreeItem::child(int row) const
{
    if (row < 0 || row >= children.size())
        return nullptr;
    return children.at(row);
}

int TreeItem::childCount() const
{
    return int(children.size());
}

int TreeItem::columnCount() const
{
    return int(itemData.size());
}

QVariant TreeItem::data(int column) const
{
    if (column < 0 || column >= itemData.size())
        return {};
    return itemData.at(column);
}

TreeItem *TreeItem::parentItem() const
{
    return parent;
}

void TreeItem::setParentItem(TreeItem *parentItem)
{
    parent = parentItem;
}

int TreeItem::row() const
{
    // A root counts as row 0.
    if (!parent)
        return 0;
    return int(parent->children.indexOf(const_cast<TreeItem *>(this)));
}

} // namespace Lumo
