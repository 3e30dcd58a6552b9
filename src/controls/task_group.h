// One group of the task pane: a title that folds the group and a column of command links, each
// a small icon and a text. A link sends its command number; the group does not know what the
// numbers mean. Main thread only.
#pragma once

#include <QIcon>
#include <QWidget>

class CLinkButton;
class QVBoxLayout;

class CTaskGroup : public QWidget
{
    Q_OBJECT
public:
    explicit CTaskGroup(const QString& title, QWidget* parent = nullptr);

    QString Title() const;
    CLinkButton* TitleButton() const { return m_title; }
    // Appends a link; its object name is "taskLink" followed by the command number.
    CLinkButton* AddLink(int command, const QIcon& icon, const QString& text);
    QList<CLinkButton*> Links() const { return m_links; }

    void SetExpanded(bool expanded);
    bool IsExpanded() const { return m_expanded; }
    // Flat: the title on a band of the selection colour over a panel of the base colour.
    // Otherwise the plain colours of the platform.
    void SetFlat(bool flat);

signals:
    void CommandActivated(int command);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyColours();

    CLinkButton* m_title = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QList<CLinkButton*> m_links;
    bool m_expanded = true;
    bool m_flat = true;
};
