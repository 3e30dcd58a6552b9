/*
 * Builds the Configuration view as a single tab control. It adds one empty page widget per
 * configuration page from a fixed table, and each page gets an object name that other code or
 * tests can look it up by.
 */
#include "console/config_view.h"

#include <QTabWidget>
#include <QVBoxLayout>

CConfigView::CConfigView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("configView"));
    setAccessibleName(tr("Configuration"));
    auto* layout = new QVBoxLayout(this);
    // Zero margins let the tab control reach the view's edges.
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("configTabs"));
    m_tabs->setAccessibleName(tr("Configuration pages"));
    const struct
    {
        const char* objectName;
        const char* title;
    } pages[] = {{"generalPage", "General"}, {"advancedPage", "Advanced"}, {"domainsPage", "Domains"},
                 {"relayPage", "Relay"}, {"forwardRulesPage", "Forward Rules"}};
    for (const auto& page : pages) {
        auto* widget = new QWidget(m_tabs);
        widget->setObjectName(QLatin1String(page.objectName));
        m_tabs->addTab(widget, QLatin1String(page.title));
    }
    layout->addWidget(m_tabs);
}
