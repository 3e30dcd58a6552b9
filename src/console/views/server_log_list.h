// The Server Log: the list of log rows the console shows (time, thread id, message), fed by the
// engine's LogRow signal. It is emptied when it grows past "MaxLogEntries", and it gives its
// rows as text for the clipboard and for a file. A message is never cut: its column is as wide
// as the widest message (the list scrolls sideways), and each row's tooltip holds its message.
// Main thread only.
#pragma once

#include <QTreeWidget>

class CServerLogList : public QTreeWidget
{
    Q_OBJECT
public:
    explicit CServerLogList(QWidget* parent = nullptr);

    // Appends a row. When the list already holds more than `maxEntries` rows it is emptied
    // first. A message of several lines (a multi-line reply) is shown whole.
    void AddRow(const QString& time, const QString& threadId, const QString& message, int maxEntries);
    // Every row, in list order, as time, " [", thread id, "] ", message, CR LF. The time ends in
    // a blank, so a row reads "hh:mm:ss.zzz  [tid] message".
    QByteArray ContentsText() const;
    // Each column as wide as the larger of its header and its widest text, at least 10 pixels;
    // the message column fills the rest of the width when it is narrower.
    void FitColumns();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitMessageColumn();

    bool m_scrollPending = false;
    int m_messageWidth = 0;   // the widest message's, or its header's
};
