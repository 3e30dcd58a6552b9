#include "console/list_columns.h"

#include <QHeaderView>
#include <QTreeWidget>

void FitColumns(QTreeWidget* list)
{
    constexpr int kMinimumWidth = 10;
    constexpr int kAir = 12;
    // A stretching last column fills the rest of the list by itself.
    const int fitted = list->header()->stretchLastSection() ? list->columnCount() - 1 : list->columnCount();
    for (int column = 0; column < fitted; ++column) {
        list->resizeColumnToContents(column);
        const int width = std::max(list->header()->sectionSize(column), list->header()->sectionSizeHint(column));
        list->header()->resizeSection(column, std::max(width, kMinimumWidth) + kAir);
    }
}
