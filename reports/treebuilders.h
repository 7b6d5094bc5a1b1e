#pragma once

#include "nightinfo.h"

#include <QList>

namespace Lumo {

class TreeItem;

// One new night node per night, in list order, numbered from 1; the caller
// owns the nodes. The records' own toTreeItem builders live beside this
// function, so that the tracking library stays free of the tree.
QList<TreeItem *> buildAnalysisTree(const QList<NightInfo> &nights);

} // namespace Lumo
