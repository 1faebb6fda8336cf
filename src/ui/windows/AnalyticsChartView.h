#pragma once

#include "ui/windows/AnalyticsFigures.h"

#include <QWidget>

namespace varnel::ui {

// The dashboard's bar chart, drawn here: one column per record in list order, 4 points apart,
// each a 180-point gray track with a blue bar of count ÷ maxCount × 180 points, the count above
// the label and, at positions 0, 5, 10, … and the last, the "MM/dd" date turned −45° in a
// 30-point frame. The columns stand on one line, centred in the chart's 250 points.
class AnalyticsChartView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int chartHeight = 250;
    static constexpr int labelFrameHeight = 30;
    // Between the bar, the count and the label frame.
    static constexpr int columnSpacing = 8;

    explicit AnalyticsChartView(QWidget *parent = nullptr);

    QList<analytics::DayCount> data() const { return m_data; }
    void setData(const QList<analytics::DayCount> &data);

    // Where column i's track and its blue bar are drawn.
    QRectF trackRect(int position) const;
    QRectF barRect(int position) const;
    // The centre of column i's label frame; none where the column has no label.
    std::optional<QPointF> labelCentre(int position) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double columnLeft(int position) const;
    // The bottom of the columns' label frames.
    double baseline() const;
    int countTextHeight() const;

    QList<analytics::DayCount> m_data;
};

} // namespace varnel::ui
