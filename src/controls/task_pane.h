// The task pane at the left of the console: groups of command links, stacked from the top.
// Groups are found by their titles; a click on any link sends its command number.
// Main thread only.
#pragma once

#include <QIcon>
#include <QScrollArea>

class CTaskGroup;
class QVBoxLayout;

class CTaskPane : public QScrollArea
{
    Q_OBJECT
public:
    explicit CTaskPane(QWidget* parent = nullptr);

    // Appends a new group, expanded.
    CTaskGroup* AddGroup(const QString& title);
    // False when there is no group of that title.
    bool RemoveGroup(const QString& title);
    CTaskGroup* FindGroup(const QString& title) const;
    QStringList GroupTitles() const;
    QList<CTaskGroup*> Groups() const { return m_groups; }

    void SetFlat(bool flat);

    // The width at which links of these texts (with their 16-pixel icons) show whole.
    int WidthForLinks(const QStringList& texts) const;

    QSize sizeHint() const override;

signals:
    void CommandActivated(int command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QList<CTaskGroup*> m_groups;
    bool m_flat = true;
};
