#pragma once

#include <QList>
#include <QVariant>

namespace Lumo {

// One node of the analysis tree: an attribute text and a value text. A node
// owns its children; the parent pointer is only a way back up.
class TreeItem final
{
public:
    explicit TreeItem(const QList<QVariant> &data, TreeItem *parent = nullptr);
    ~TreeItem();

    TreeItem(const TreeItem &) = delete;
    TreeItem &operator=(const TreeItem &) = delete;

    // Takes ownership of the node.
    void appendChild(TreeItem *child);

    TreeItem *child(int row) const;
    int childCount() const;
    int columnCount() const;
    QVariant data(int column) const;
    TreeItem *parentItem() const;
    void setParentItem(TreeItem *parentItem);
    // -1 when the parent does not hold this node among its children.
    int row() const;

private:
    QList<TreeItem *> children;
    QList<QVariant> itemData;
    TreeItem *parent = nullptr;
};

} // namespace Lumo
