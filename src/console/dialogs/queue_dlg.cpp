/*
 * Lists the relay queue in a tree, one row per entry from CQueueAdmin::List(), and retries or
 * deletes the selected messages through that same admin. Refresh() rebuilds the rows and keeps the
 * selection by message id. Retry and Delete both end in Changed(), which has the engine's settings
 * scan the queue, rebuilds the list and puts a summary before the status line. Delivery reports
 * made on deletion reach the engine as incoming-message events.
 */
#include "console/dialogs/queue_dlg.h"

#include "console/list_columns.h"
#include "console/prompt.h"
#include "base/server_events.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"
#include "relay/queue_admin.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Column indexes in header order; Refresh() also uses the first three to index its width caps.
enum EColumn { kMessage, kSender, kRecipients, kTries, kNextTry, kLastError };

QString NextTryText(const QDateTime& utc)
{
    // An invalid time or one already passed reads "now"; a later one is shown in local time, short
    // locale format.
    if (!utc.isValid() || utc <= QDateTime::currentDateTimeUtc())
        return QStringLiteral("now");
    return QLocale().toString(utc.toLocalTime(), QLocale::ShortFormat);
}
} // namespace

CQueueDlg::CQueueDlg(CServerEngine& engine, QWidget* parent) : QDialog(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("queueDialog"));
    setWindowTitle(QStringLiteral("Relay Queue"));
    auto* column = new QVBoxLayout(this);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("queueList"));
    m_list->setAccessibleName(QStringLiteral("Queued messages"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setHeaderLabels({QStringLiteral("Message"), QStringLiteral("Sender"),
                             QStringLiteral("Remaining recipients"), QStringLiteral("Tries"),
                             QStringLiteral("Next try"), QStringLiteral("Last error")});
    m_list->header()->setSectionsClickable(false);
    m_list->header()->setStretchLastSection(true);
    auto* label = new QLabel(QStringLiteral("&Messages waiting for a remote mail server:"), this);
    label->setBuddy(m_list);
    column->addWidget(label);
    column->addWidget(m_list, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("queueStatus"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    auto* row = new QHBoxLayout();
    m_retry = new QPushButton(QStringLiteral("&Retry now"), this);
    m_retry->setObjectName(QStringLiteral("queueRetry"));
    m_delete = new QPushButton(QStringLiteral("&Delete"), this);
    m_delete->setObjectName(QStringLiteral("queueDelete"));
    auto* refresh = new QPushButton(QStringLiteral("Re&fresh"), this);
    refresh->setObjectName(QStringLiteral("queueRefresh"));
    // Not auto-default, so pressing Enter in the dialog does not fire Retry or Delete.
    for (QPushButton* button : {m_retry, m_delete, refresh}) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    row->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    row->addWidget(buttons);
    column->addLayout(row);

    connect(m_retry, &QPushButton::clicked, this, &CQueueDlg::RetrySelected);
    connect(m_delete, &QPushButton::clicked, this, &CQueueDlg::DeleteSelected);
    connect(refresh, &QPushButton::clicked, this, &CQueueDlg::Refresh);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CQueueDlg::ShowEnabling);

    // The admin gets settings derived from the engine's configuration. Its callback posts a
    // report's path to the engine as an incoming message from the current thread.
    m_admin = std::make_unique<CQueueAdmin>(
        QueueAdminSettings(engine.Config()),
        // A report goes where any received message goes: local delivery, through the engine.
        [&engine](const QString& path) { engine.PostEvent(kEventIncomingMessage, path, CurrentThreadId()); });
    resize(900, 340);
    Refresh();
}

CQueueDlg::~CQueueDlg() = default;

void CQueueDlg::Refresh()
{
    // The selection is kept by message id, not row, because the rebuilt list may have gained, lost
    // or reordered rows.
    const QStringList selected = SelectedIds();
    const QSet<QString> keep(selected.begin(), selected.end());
    m_list->clear();
    const QList<SQueueEntry> entries = m_admin->List();
    for (const SQueueEntry& entry : entries) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(kMessage, entry.id);
        item->setText(kSender, entry.sender);
        item->setText(kRecipients, entry.recipients.join(QStringLiteral(", ")));
        for (int i : {kMessage, kSender, kRecipients})
            item->setToolTip(i, item->text(i));
        item->setText(kTries, QString::number(entry.tries));
        item->setTextAlignment(kTries, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(kNextTry, NextTryText(entry.nextTry));
        item->setText(kLastError, entry.lastError);
        item->setToolTip(kLastError, entry.lastError);
        item->setSelected(keep.contains(entry.id));
    }
    // NoUpdate makes the first row current for the keyboard without selecting it, so Retry and
    // Delete stay disabled until the user picks a row.
    if (!m_list->currentItem() && m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    FitColumns(m_list);
    // Long ids and recipient lists are cut in the middle (their tool tips say them whole), so
    // that the tries, the schedule and the error stay in sight.
    const int em = m_list->fontMetrics().horizontalAdvance(u'M');
    // With an 'M' 8 pixels wide the caps are 96, 128 and 144 pixels; a narrower fitted column
    // keeps its own width.
    const int widest[] = {12 * em, 16 * em, 18 * em};
    for (int i : {kMessage, kSender, kRecipients})
        m_list->setColumnWidth(i, std::min(m_list->columnWidth(i), widest[i]));
    m_status->setText(entries.isEmpty() ? QStringLiteral("The queue is empty.")
                                        : QStringLiteral("%1 message(s) in the queue.").arg(entries.size()));
    ShowEnabling();
}

QStringList CQueueDlg::SelectedIds() const
{
    QStringList ids;
    for (const QTreeWidgetItem* item : m_list->selectedItems())
        ids.append(item->text(kMessage));
    return ids;
}

void CQueueDlg::ShowEnabling()
{
    // Retry and Delete act on the selection, so they are enabled only while at least one row is
    // selected.
    const bool any = !m_list->selectedItems().isEmpty();
    m_retry->setEnabled(any);
    m_delete->setEnabled(any);
}

void CQueueDlg::RetrySelected()
{
    const QStringList ids = SelectedIds();
    int done = 0;
    for (const QString& id : ids) {
        QString error;
        // Each failure gets its own warning. Any other result counts toward the summary.
        if (m_admin->Retry(id, &error) == EQueueResult::Failed)
            CPrompt::Message(this, QMessageBox::Warning, windowTitle(),
                             QStringLiteral("The message %1 cannot be retried now: %2").arg(id, error));
        else
            ++done;
    }
    Changed(QStringLiteral("%1 message(s) are being tried again now.").arg(done));
}

void CQueueDlg::DeleteSelected()
{
    const QStringList ids = SelectedIds();
    // The button is disabled without a selection, but a direct call with none returns before
    // asking.
    if (ids.isEmpty())
        return;
    const QString which = ids.size() == 1 ? QStringLiteral("the message %1").arg(ids[0])
                                          : QStringLiteral("%1 messages").arg(ids.size());
    const QMessageBox::StandardButton answer = CPrompt::Message(
        this, QMessageBox::Question, QStringLiteral("Delete from Queue"),
        QStringLiteral("Delete %1 from the queue? Its remaining recipients will not receive it.\n\n"
                       "Shall the sender get a delivery report saying so?").arg(which),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Cancel or closing the box leaves everything as it was. Yes deletes with a report to the
    // sender, No deletes without one.
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;
    int done = 0;
    for (const QString& id : ids) {
        QString error;
        switch (m_admin->Delete(id, answer == QMessageBox::Yes, &error)) {
        case EQueueResult::Done:
        // A message the relay finished meanwhile counts as removed, because it is gone from the
        // queue either way.
        case EQueueResult::NotFound:   // the relay finished it meanwhile
            ++done;
            break;
        case EQueueResult::Failed:
            CPrompt::Message(this, QMessageBox::Warning, windowTitle(),
                             QStringLiteral("The message %1 cannot be deleted: %2; it stays in the queue.")
                                 .arg(id, error));
            break;
        }
    }
    Changed(answer == QMessageBox::Yes
                ? QStringLiteral("%1 message(s) deleted; their senders get a delivery report.").arg(done)
                : QStringLiteral("%1 message(s) deleted.").arg(done));
}

void CQueueDlg::Changed(const QString& summary)
{
    // ScanQueue() makes the relay see the change at once. Refresh() then rewrites the status, so
    // the summary goes in front afterwards, e.g. "2 message(s) deleted. 3 message(s) in the
    // queue."
    m_engine.Settings().ScanQueue();
    Refresh();
    QString text = summary + u' ' + m_status->text();
    // The note is added only when the relay is stopped; the queue itself has changed either way.
    if (!m_engine.IsRelayRunning())
        text += QStringLiteral(" The relay is not running: the change takes effect when it starts.");
    m_status->setText(text);
}
