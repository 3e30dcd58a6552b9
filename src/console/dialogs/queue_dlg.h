// "Relay Queue": the messages the relay keeps for a later try, one row each (message, sender,
// remaining recipients, tries, next try, last error), with "Retry now" and "Delete" for the
// selected rows. Delete asks first and offers the sender a delivery report. After each change
// the list is read again and the engine's relay looks at the queue at once. Main thread only.
#pragma once

#include <QDialog>
#include <memory>

class CQueueAdmin;
class CServerEngine;
class QLabel;
class QPushButton;
class QTreeWidget;

class CQueueDlg : public QDialog
{
    Q_OBJECT
public:
    CQueueDlg(CServerEngine& engine, QWidget* parent = nullptr);
    ~CQueueDlg() override;

    // Reads the queue again into the list, keeping the selection where the rows are still there.
    void Refresh();
    // Makes the selected messages due at once.
    void RetrySelected();
    // Asks, then deletes the selected messages, with or without a report to their senders.
    void DeleteSelected();

    QTreeWidget* List() const { return m_list; }

private:
    QStringList SelectedIds() const;
    void ShowEnabling();
    // The relay takes up the change at once; reports reach local delivery through the engine.
    void Changed(const QString& summary);

    CServerEngine& m_engine;
    std::unique_ptr<CQueueAdmin> m_admin;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_delete = nullptr;
    QLabel* m_status = nullptr;
};
