// A small painted line chart of a few series over a fixed number of points, the newest at the
// right (the statistics view shows one point a minute over the last hour). It keeps at most its
// capacity of points, so its memory stays the same however long the program runs. Colours come
// from the palette, so a dark desktop gives a dark chart; the series differ in line style as
// well as in colour. Its accessible description says the latest values in words, for those who
// cannot see the lines. Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class CLiveChart : public QWidget
{
    Q_OBJECT
public:
    // How a series is summed up over all its points in the description.
    enum class ESummary { Most, Total };

    explicit CLiveChart(int capacity, QWidget* parent = nullptr);

    // Adds a series; its number is returned. Every point of a new series is 0.
    int AddSeries(const QString& name, ESummary summary);
    // Starts a new point, 0 in every series; the oldest point goes when the chart is full.
    void StartPoint();
    // Sets the newest point of a series (a chart without points starts one first).
    void SetLatest(int series, qint64 value);
    qint64 Latest(int series) const;

    int Capacity() const { return m_capacity; }
    int PointCount() const { return m_points; }
    // Point 0 is the oldest one kept.
    qint64 Value(int series, int point) const;
    // The most or the total of a series over its points, as its summary says.
    qint64 Summary(int series) const;

    // Words for the description and the axis: the name of one point ("minute"), of the whole
    // span ("the last hour"), and the texts under the oldest and the newest end of the axis.
    void SetPeriodTexts(const QString& point, const QString& span, const QString& oldestLabel,
                        const QString& newestLabel);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct SSeries
    {
        QString name;
        ESummary summary;
        QList<qint64> values;   // one per point, oldest first
    };

    void UpdateDescription();
    QColor SeriesColour(int series) const;
    qint64 Most() const;
    // The value axis: its step (1, 2 or 5 times a power of ten) and its top.
    qint64 AxisStep() const;
    qint64 AxisTop(qint64 step) const;

    int m_capacity;
    int m_points = 0;
    QList<SSeries> m_series;
    QString m_pointName = QStringLiteral("minute");
    QString m_spanName = QStringLiteral("the last hour");
    QString m_oldestLabel;
    QString m_newestLabel;
};
