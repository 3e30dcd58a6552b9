/*
 * Builds the console's start page: a heading over a two-column grid of tool buttons, one per entry
 * of a fixed table, each emitting CommandRequested with that entry's command when clicked. The
 * command is also kept as a property on its button, which is how Button finds it again. SetFlat
 * switches every button between auto-raise and the plain look and repaints; paintEvent then fills
 * the background to match. The constructor leaves the view flat.
 */
#include "console/views/home_view.h"

#include "console/command_ids.h"
#include "console/console_icons.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// One row of the button table: id becomes part of the object name, text is the label, icon goes to
// ConsoleIcon, command is what a click emits.
struct SHomeButton
{
    int id;
    const char* text;
    int icon;
    int command;
};

const SHomeButton kButtons[] = {
    {1181, "Mail Server Setup Wizard", kIconSetupWizard, kCmdSetupWizard},
    {1203, "Configure Settings", kIconConfiguration, kCmdShowConfiguration},
    {1205, "Configure IP Address Filter", kIconIpFilter, kCmdShowIpFilter},
    {1207, "Configure User Accounts", kIconUserAccounts, kCmdShowUserAccounts},
    {1208, "View Realtime Server Activity", kIconServerLog, kCmdShowServerLog},
    {1210, "View Statistics", kIconStatistics, kCmdShowStatistics},
};
} // namespace

CHomeView::CHomeView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("homeView"));
    setAccessibleName(tr("Home"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(18);

    m_heading = new QLabel(QStringLiteral("What do you want to do?"), this);
    m_heading->setObjectName(QStringLiteral("homeHeading"));
    QFont heading = m_heading->font();
    // Font fallbacks in order, ending with the label's own family when neither named font is
    // installed.
    heading.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), heading.family()});
    heading.setPixelSize(20);
    m_heading->setFont(heading);
    m_heading->setForegroundRole(QPalette::Text);
    layout->addWidget(m_heading);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    int index = 0;
    for (const SHomeButton& info : kButtons) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("homeButton%1").arg(info.id));
        button->setText(QLatin1String(info.text));
        button->setIcon(ConsoleIcon(info.icon));
        button->setIconSize(QSize(48, 48));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(64);
        // Stored on the button so Button can find it by command without a separate map.
        button->setProperty("command", info.command);
        // The command is captured by value, so each button's lambda keeps its own table entry's
        // command.
        connect(button, &QToolButton::clicked, this, [this, command = info.command] {
            emit CommandRequested(command);
        });
        // Row index / 2, column index % 2: the six entries fill three rows of two, e.g. the fifth
        // (index 4) lands at row 2, column 0.
        grid->addWidget(button, index / 2, index % 2);
        m_buttons.append(button);
        ++index;
    }
    layout->addLayout(grid);
    layout->addStretch(1);
    SetFlat(true);
}

// Linear search in table order: with duplicate commands the first button wins, and an unknown
// command gives nullptr.
QToolButton* CHomeView::Button(int command) const
{
    for (QToolButton* button : m_buttons) {
        if (button->property("command").toInt() == command)
            return button;
    }
    return nullptr;
}

void CHomeView::SetFlat(bool flat)
{
    m_flat = flat;
    for (QToolButton* button : m_buttons) {
        button->setAutoRaise(flat);
        // Flat buttons sit on the Base colour, so their text takes Text; plain buttons keep
        // ButtonText.
        button->setForegroundRole(flat ? QPalette::Text : QPalette::ButtonText);
    }
    update();
}

void CHomeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Base when flat, Window otherwise, matching the text roles SetFlat gave the buttons.
    painter.fillRect(rect(), palette().color(m_flat ? QPalette::Base : QPalette::Window));
}
