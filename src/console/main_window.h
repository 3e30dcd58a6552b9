// The console's main window: it owns the running server, shows the Server Log and offers
// Start and Stop. Main thread only.
#pragma once

#include <QMainWindow>
#include <memory>

class CServerEngine;
class CSettingsStore;
class QAction;
class QLabel;
class QTreeWidget;

class CMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainWindow(CSettingsStore& store, QWidget* parent = nullptr);
    ~CMainWindow() override;

    CServerEngine& Engine() { return *m_engine; }

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    void AddLogRow(const QString& time, quint64 threadId, const QString& message);
    void UpdateRunningState(bool running);

    std::unique_ptr<CServerEngine> m_engine;
    QTreeWidget* m_log = nullptr;
    QAction* m_start = nullptr;
    QAction* m_stop = nullptr;
    QLabel* m_status = nullptr;
};
