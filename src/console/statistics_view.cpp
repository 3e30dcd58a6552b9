/*
 * Gives the Statistics view its lookup name and its accessible name.
 */
#include "console/statistics_view.h"

CStatisticsView::CStatisticsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statisticsView"));
    setAccessibleName(tr("Statistics"));
}
