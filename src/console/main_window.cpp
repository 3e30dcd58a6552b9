/*
 * Builds the Server Log list, a toolbar with Start and Stop, and a status line, then wires the
 * engine's log rows, running state and alerts to them. The engine is initialized only after those
 * connections exist. Auto start is deferred to the event loop. Closing the window shuts the engine
 * down.
 */
#include "console/main_window.h"

#include "engine/server_engine.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

CMainWindow::CMainWindow(CSettingsStore& store, QWidget* parent)
    : QMainWindow(parent), m_engine(std::make_unique<CServerEngine>(store))
{
    setWindowTitle(QStringLiteral("Larkspan Mail Server"));
    resize(820, 520);

    m_log = new QTreeWidget(this);
    m_log->setObjectName(QStringLiteral("serverLog"));
    m_log->setRootIsDecorated(false);
    m_log->setUniformRowHeights(true);
    m_log->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Thread"), QStringLiteral("Message")});
    // Fixed widths for Time and Thread leave the remaining width to Message, the last column.
    m_log->header()->resizeSection(0, 110);
    m_log->header()->resizeSection(1, 70);
    setCentralWidget(m_log);

    QToolBar* toolbar = addToolBar(QStringLiteral("Server"));
    toolbar->setObjectName(QStringLiteral("serverToolbar"));
    m_start = toolbar->addAction(QStringLiteral("Start"), this, [this] { m_engine->Start(); });
    m_start->setObjectName(QStringLiteral("startAction"));
    m_stop = toolbar->addAction(QStringLiteral("Stop"), this, [this] { m_engine->Stop(); });
    m_stop->setObjectName(QStringLiteral("stopAction"));

    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    connect(m_engine.get(), &CServerEngine::LogRow, this, &CMainWindow::AddLogRow);
    connect(m_engine.get(), &CServerEngine::RunningChanged, this, &CMainWindow::UpdateRunningState);
    connect(m_engine.get(), &CServerEngine::OperatorAlert, this,
            [this](const QString& text, const QString& caption) {
                QMessageBox::critical(this, caption, text);
            });

    // Initialize runs after the connections above, so any rows or alerts it raises already reach
    // the window.
    m_engine->Initialize();
    // The window starts as offline and relies on RunningChanged to say otherwise.
    UpdateRunningState(false);
    // A zero-delay single shot runs Start once the event loop turns, after the constructor has
    // returned and the window is built.
    if (m_engine->Config().autoStart)
        QTimer::singleShot(0, this, [this] { m_engine->Start(); });
}

CMainWindow::~CMainWindow() = default;

void CMainWindow::AddLogRow(const QString& time, quint64 threadId, const QString& message)
{
    // The log is cleared whole, not trimmed. With maxLogEntries 500, rows 1 to 501 are shown; row
    // 502 finds 501 rows, clears them and becomes the only row.
    if (m_log->topLevelItemCount() > m_engine->Config().maxLogEntries)
        m_log->clear();
    auto* row = new QTreeWidgetItem({time, QString::number(threadId), message});
    m_log->addTopLevelItem(row);
    m_log->scrollToItem(row);
}

void CMainWindow::UpdateRunningState(bool running)
{
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    m_status->setText(running ? QStringLiteral("Mail Server is online")
                              : QStringLiteral("Mail Server is offline"));
}

void CMainWindow::closeEvent(QCloseEvent* event)
{
    // Every close shuts the engine down, and the event is always accepted, so closing is never
    // refused here.
    m_engine->Shutdown();
    event->accept();
}
