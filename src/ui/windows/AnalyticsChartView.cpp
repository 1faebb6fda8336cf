/*
 * Paints the dashboard's bar chart from a list of day counts, taking bar width, bar height and
 * label placement from the analytics helpers. The public rectangle queries compute the same
 * geometry paintEvent draws with, so placement can be checked from outside. setData fixes the
 * widget's width to its size hint, so the chart widens with the number of columns.
 */
#include "ui/windows/AnalyticsChartView.h"

#include "ui/shared/NamedColors.h"
#include "ui/shared/TextStyles.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel::ui {

AnalyticsChartView::AnalyticsChartView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chart"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(chartHeight);
}

void AnalyticsChartView::setData(const QList<analytics::DayCount> &data)
{
    // Equal data skips the relayout and repaint.
    if (data == m_data)
        return;
    m_data = data;
    // The fixed width must change with the data; updateGeometry tells the parent layout.
    setFixedWidth(sizeHint().width());
    updateGeometry();
    update();
}

QSize AnalyticsChartView::sizeHint() const
{
    const int n = int(m_data.size());
    // Three columns of width w with gap g need 3w + 2g; ceil keeps a fractional last pixel from
    // being cut off.
    const double width = n == 0 ? 0 : n * analytics::barWidth(n) + analytics::chartGap * (n - 1);
    return QSize(int(std::ceil(width)), chartHeight);
}

int AnalyticsChartView::countTextHeight() const
{
    return QFontMetrics(fontFor(TextStyle::caption2)).height();
}

double AnalyticsChartView::columnLeft(int position) const
{
    return position * (analytics::barWidth(int(m_data.size())) + analytics::chartGap);
}

double AnalyticsChartView::baseline() const
{
    // The tallest column has a count above its label; the row of columns is centred.
    bool anyCount = false;
    for (const analytics::DayCount &record : m_data)
        anyCount = anyCount || record.count >= 1;
    // Without any counts, the tallest column is 180 + 8 + 30 = 218. That centres it with a top
    // margin of (250 − 218) / 2 = 16 and puts the baseline at 234. Any count ≥ 1 adds the count
    // line and one more spacing.
    const double tallest = analytics::chartBarHeight + columnSpacing + labelFrameHeight
                           + (anyCount ? countTextHeight() + columnSpacing : 0);
    return (chartHeight - tallest) / 2.0 + tallest;
}

QRectF AnalyticsChartView::trackRect(int position) const
{
    const analytics::DayCount &record = m_data.at(position);
    // The track ends a spacing above the label frame. A column with a count ≥ 1 is raised further
    // to make room for its count line, so zero-count columns sit lower.
    double bottom = baseline() - labelFrameHeight - columnSpacing;
    if (record.count >= 1)
        bottom -= countTextHeight() + columnSpacing;
    const double width = analytics::barWidth(int(m_data.size()));
    return QRectF(columnLeft(position), bottom - analytics::chartBarHeight, width, analytics::chartBarHeight);
}

QRectF AnalyticsChartView::barRect(int position) const
{
    const QRectF track = trackRect(position);
    // The bar's height is proportional to count ÷ maxCount, and the bar shares the track's bottom
    // edge.
    const double height = analytics::barHeight(m_data.at(position).count, analytics::maxCount(m_data));
    return QRectF(track.left(), track.bottom() - height, track.width(), height);
}

std::optional<QPointF> AnalyticsChartView::labelCentre(int position) const
{
    if (!analytics::showsDateLabel(position, int(m_data.size())))
        return std::nullopt;
    const double width = analytics::barWidth(int(m_data.size()));
    // Horizontally centred on the column, vertically half a frame above the baseline.
    return QPointF(columnLeft(position) + width / 2, baseline() - labelFrameHeight / 2.0);
}

void AnalyticsChartView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont small = fontFor(TextStyle::caption2);
    painter.setFont(small);
    const int maximum = analytics::maxCount(m_data);
    const QColor secondary = secondaryColor(palette());
    for (int i = 0; i < m_data.size(); ++i) {
        const analytics::DayCount &record = m_data.at(i);
        const QRectF track = trackRect(i);
        QPainterPath clip;
        // Clipping to the rounded track gives both the gray fill and the blue bar the 4-point
        // corners.
        clip.addRoundedRect(track, 4, 4);
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(track, withOpacity(kGray, 0.2));
        // The bar is drawn only when maxCount is at least 1: it is 1 for empty data, otherwise the
        // largest count.
        if (maximum >= 1) {
            const QRectF bar = barRect(i);
            QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
            gradient.setColorAt(0, kBlue.lighter(125));
            gradient.setColorAt(1, kBlue);
            painter.fillRect(bar, gradient);
        }
        painter.restore();

        if (record.count >= 1) {
            painter.setPen(textColor(kBlue, palette()));
            // An 80-wide box centred on the column, a spacing below the track, places the count
            // between the track and the label frame.
            const QRectF text(track.center().x() - 40, track.bottom() + columnSpacing, 80, countTextHeight());
            painter.drawText(text, Qt::AlignCenter, QString::number(record.count));
        }
        if (const std::optional<QPointF> centre = labelCentre(i)) {
            painter.save();
            painter.setPen(secondary);
            painter.translate(*centre);
            painter.rotate(-45);
            const QString label = analytics::formatChartDate(record.date);
            // The 120-wide box is centred on the translated origin, so the −45° rotation turns the
            // date about its own middle.
            const QRectF box(-60, -labelFrameHeight / 2.0, 120, labelFrameHeight);
            painter.drawText(box, Qt::AlignCenter, label);
            painter.restore();
        }
    }
}

} // namespace varnel::ui
