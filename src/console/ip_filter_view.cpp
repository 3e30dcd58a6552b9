/*
 * Names the IP Filter view for lookup by object name and for screen readers.
 */
#include "console/ip_filter_view.h"

CIpFilterView::CIpFilterView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ipFilterView"));
    setAccessibleName(tr("IP Filter"));
}

void CIpFilterView::OnCommand(int)
{
}
