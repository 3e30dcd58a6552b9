/*
 * Keeps each series as a list of exactly m_points values, oldest first: AddSeries pads a new
 * series with zeros, StartPoint shifts every series together, and SetLatest overwrites only the
 * newest value. Each change rebuilds the accessible description from Latest and Summary and
 * schedules a repaint. paintEvent draws the frame and legend, picks a value axis from AxisStep and
 * AxisTop over the largest value kept, then draws each series as a line laid out from the right
 * end of the time axis.
 */
#include "controls/live_chart.h"

#include "controls/flat_style.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <numeric>

namespace {
// Grid lines above the zero line: at most this many, each a step of 1, 2 or 5 times a power of
// ten, and at least the fewest (an idle server's chart still has a scale).
constexpr int kMostSteps = 4;
// An idle chart's axis still runs from 0 to 2 with a step of 1.
constexpr int kFewestSteps = 2;
constexpr int kMargin = 8;
constexpr int kSwatchWidth = 18;
// Lines must stand out from the background at least as much as large text must.
constexpr qreal kLineContrast = 3.0;
} // namespace

CLiveChart::CLiveChart(int capacity, QWidget* parent)
    : QWidget(parent), m_capacity(std::max(capacity, 2))
{
    setObjectName(QStringLiteral("liveChart"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    UpdateDescription();
}

int CLiveChart::AddSeries(const QString& name, ESummary summary)
{
    // Padded to the current point count so every series has the same length, which Value and
    // paintEvent rely on.
    m_series.append({name, summary, QList<qint64>(m_points, 0)});
    UpdateDescription();
    update();
    return int(m_series.size() - 1);
}

void CLiveChart::StartPoint()
{
    // Decided once, before the loop, so every series drops its oldest value together; with no
    // series the point count still grows up to the capacity.
    const bool full = m_points == m_capacity;
    for (SSeries& series : m_series) {
        if (full)
            series.values.removeFirst();
        series.values.append(0);
    }
    m_points = std::min(m_points + 1, m_capacity);
    UpdateDescription();
    update();
}

void CLiveChart::SetLatest(int series, qint64 value)
{
    if (series < 0 || series >= m_series.size())
        return;
    if (m_points == 0)
        StartPoint();
    qint64& latest = m_series[series].values.last();
    // An unchanged value returns before the description is rebuilt or the chart repainted.
    if (latest == value)
        return;
    latest = value;
    UpdateDescription();
    update();
}

qint64 CLiveChart::Latest(int series) const
{
    // An out-of-range series or point reads as 0, and so does a chart with no points.
    return m_points > 0 ? Value(series, m_points - 1) : 0;
}

qint64 CLiveChart::Value(int series, int point) const
{
    if (series < 0 || series >= m_series.size() || point < 0 || point >= m_points)
        return 0;
    return m_series[series].values[point];
}

qint64 CLiveChart::Summary(int series) const
{
    if (series < 0 || series >= m_series.size())
        return 0;
    const QList<qint64>& values = m_series[series].values;
    if (m_series[series].summary == ESummary::Total)
        return std::accumulate(values.begin(), values.end(), qint64(0));
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

void CLiveChart::SetPeriodTexts(const QString& point, const QString& span,
                                const QString& oldestLabel, const QString& newestLabel)
{
    m_pointName = point;
    m_spanName = span;
    m_oldestLabel = oldestLabel;
    m_newestLabel = newestLabel;
    UpdateDescription();
    update();
}

void CLiveChart::UpdateDescription()
{
    QStringList parts;
    for (int i = 0; i < m_series.size(); ++i) {
        const SSeries& series = m_series[i];
        const QString text = series.summary == ESummary::Most
                                 ? tr("%1: %2 in the latest %3, at most %4 in %5.")
                                 : tr("%1: %2 in the latest %3, %4 in %5.");
        // For example, a series named Sent with a newest value of 3 and a largest of 7 reads
        // "Sent: 3 in the latest minute, at most 7 in the last hour." with the default period
        // texts.
        parts.append(text.arg(series.name, QString::number(Latest(i)), m_pointName,
                              QString::number(Summary(i)), m_spanName));
    }
    setAccessibleDescription(parts.join(u' '));
}

QSize CLiveChart::sizeHint() const
{
    return {360, 200};
}

QSize CLiveChart::minimumSizeHint() const
{
    return {200, 120};
}

qint64 CLiveChart::Most() const
{
    // Starting at 0 keeps negative values from pulling the axis below zero.
    qint64 most = 0;
    for (const SSeries& series : m_series) {
        for (qint64 value : series.values)
            most = std::max(most, value);
    }
    return most;
}

qint64 CLiveChart::AxisStep() const
{
    const qint64 most = Most();
    for (qint64 scale = 1;; scale *= 10) {
        for (qint64 factor : {1, 2, 5}) {
            // Returns the smallest step that reaches the largest value within four steps: for 37,
            // the products 4, 8 and 20 fall short and 10 × 4 = 40 does, so the step is 10; for 0
            // the step is 1.
            if (factor * scale * kMostSteps >= most)
                return factor * scale;
        }
    }
}

qint64 CLiveChart::AxisTop(qint64 step) const
{
    // Rounds up to whole steps, at least two: 37 with step 10 gives 4 steps and a top of 40, and 0
    // gives 2 × 1 = 2, so the top is never 0.
    const qint64 steps = std::max<qint64>((Most() + step - 1) / step, kFewestSteps);
    return steps * step;
}

QColor CLiveChart::SeriesColour(int series) const
{
    const QColor base = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    QColor colour = palette().color(QPalette::Highlight).toHsv();
    // Colours and line styles alternate by parity: even series use the selection colour and a
    // solid line, odd ones the turned colour and a dashed line.
    if (series % 2 == 1) {
        // The second series takes the colour across the wheel from the selection colour; a grey
        // selection colour gives no hue to turn, so an amber stands in.
        colour = colour.hsvSaturation() < 40
                     ? QColor::fromHsv(35, 220, 230)
                     : QColor::fromHsv((colour.hsvHue() + 150) % 360, colour.hsvSaturation(),
                                       colour.value());
    }
    // Drawn towards the text colour until it stands out from the background.
    for (int step = 0; step < 10 && CFlatStyle::Contrast(colour, base) < kLineContrast; ++step)
        colour = CFlatStyle::Mix(colour, text, 0.15);
    // The colour is returned as far as the blends got: after ten steps of 15 % towards the text
    // colour the loop stops even if 3:1 is not reached.
    return colour;
}

void CLiveChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor base = pal.color(QPalette::Base);
    const QColor text = pal.color(QPalette::Text);
    const QColor grid = CFlatStyle::Mix(base, text, 0.15);
    painter.fillRect(rect(), base);
    // The frame, grid and labels are drawn without antialiasing, so the one-pixel lines stay
    // sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = metrics.height();

    // The frame, and the legend: one line per series, a sample of its line, its name and its
    // newest value.
    painter.setPen(CFlatStyle::Mix(base, text, 0.3));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // Each legend entry takes one text line below the top margin; y ends under the legend, and the
    // plot starts there.
    int y = kMargin;
    for (int i = 0; i < m_series.size(); ++i) {
        QPen pen(SeriesColour(i), 2, i % 2 == 0 ? Qt::SolidLine : Qt::DashLine);
        painter.setPen(pen);
        const qreal middle = y + lineHeight / 2.0;
        painter.drawLine(QPointF(kMargin, middle), QPointF(kMargin + kSwatchWidth, middle));
        painter.setPen(text);
        const int x = kMargin + kSwatchWidth + 6;
        painter.drawText(QRect(x, y, width() - x - kMargin, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(QStringLiteral("%1: %2").arg(m_series[i].name).arg(Latest(i)),
                                            Qt::ElideRight, width() - x - kMargin));
        y += lineHeight;
    }

    // The plot: value labels on the left, the two ends of the time axis below.
    const qint64 step = AxisStep();
    const qint64 top = AxisTop(step);
    const int steps = int(top / step);
    // The top value has the most digits, so its width fits every label.
    const int labelWidth = metrics.horizontalAdvance(QString::number(top)) + kMargin;
    // The plot leaves half a text line above, where the top label overhangs, and room below for
    // the time labels; on the right it keeps half the newest label's width free.
    const QRectF plot(kMargin + labelWidth, y + kMargin + lineHeight / 2,
                      width() - 2 * kMargin - labelWidth - metrics.horizontalAdvance(m_newestLabel) / 2,
                      height() - y - 2 * kMargin - 2 * lineHeight);
    // A widget this small keeps its legend but draws no axis or lines.
    if (plot.width() < 10 || plot.height() < 10)
        return;
    for (int i = 0; i <= steps; ++i) {
        const qreal lineY = plot.bottom() - plot.height() * i / steps;
        painter.setPen(QPen(i == 0 ? CFlatStyle::Mix(base, text, 0.4) : grid, 1));
        painter.drawLine(QPointF(plot.left(), lineY), QPointF(plot.right(), lineY));
        painter.setPen(text);
        painter.drawText(QRectF(kMargin, lineY - lineHeight / 2.0, labelWidth - kMargin / 2, lineHeight),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(step * i));
    }
    const QRectF axis(plot.left() - kMargin, plot.bottom() + kMargin / 2, plot.width() + 2 * kMargin, lineHeight);
    painter.drawText(axis, Qt::AlignLeft | Qt::AlignVCenter, m_oldestLabel);
    painter.drawText(axis, Qt::AlignRight | Qt::AlignVCenter, m_newestLabel);

    // The points fill the axis from the right: the newest always stands at its right end.
    auto pointAt = [&](int series, int point) {
        // For example, a capacity of 60 with 10 points puts point 0 in slot 50 and point 9 in slot
        // 59, at the plot's right edge.
        const int slot = m_capacity - m_points + point;
        const qreal px = plot.left() + plot.width() * slot / (m_capacity - 1);
        // The top is at least 2 and never below the largest value, so there is no division by zero
        // and values from 0 up stay within the plot's height.
        const qreal py = plot.bottom() - plot.height() * Value(series, point) / top;
        return QPointF(px, py);
    };
    painter.setRenderHint(QPainter::Antialiasing);
    // The clip reaches two pixels beyond the plot, so 2-pixel lines along its edges are not cut in
    // half.
    painter.setClipRect(plot.adjusted(-2, -2, 2, 2));
    for (int i = 0; i < m_series.size(); ++i) {
        QPen pen(SeriesColour(i), 2, i % 2 == 0 ? Qt::SolidLine : Qt::DashLine);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // A path of a single point draws nothing, so a lone point is shown as a dot.
        if (m_points == 1) {
            painter.setBrush(pen.color());
            painter.drawEllipse(pointAt(i, 0), 2.5, 2.5);
            painter.setBrush(Qt::NoBrush);
            continue;
        }
        QPainterPath path(pointAt(i, 0));
        for (int point = 1; point < m_points; ++point)
            path.lineTo(pointAt(i, point));
        painter.drawPath(path);
    }
}
