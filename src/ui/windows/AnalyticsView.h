#pragma once

#include "platform/Clock.h"
#include "ui/windows/AnalyticsFigures.h"

#include <QScrollArea>
#include <QTimeZone>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace varnel {
class AlertPresenter;
class StatusStore;
} // namespace varnel

namespace varnel::ui {

class AnalyticsChartView;

// One tile of the dashboard: a blue symbol, the title and the value, 180 × 100 on a rounded
// control-coloured ground.
class StatCard : public QWidget
{
    Q_OBJECT

public:
    StatCard(const QString &title, const QString &icon, QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_value;
};

// The per-day rows under the chart: the day, up to 20 small bars with "+N" for the rest, and
// the count.
class RecentActivityBox : public QWidget
{
    Q_OBJECT

public:
    explicit RecentActivityBox(QWidget *parent = nullptr);
    void setRecords(const QList<analytics::DayCount> &records, const QDateTime &now, const QTimeZone &zone);
    // Each row's day label, bar count, "+N" text (empty when none) and count text.
    struct Row {
        QString day;
        int bars = 0;
        QString more;
        QString count;
    };
    QList<Row> rows() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QList<QWidget *> m_rows;
};

// The hidden analytics dashboard: the usage figures of the analytics store and the processing
// times of the status store as six tiles, a chart of images per day over a chosen range and the
// seven newest days, with a forced upload and an export to the Desktop and the clipboard. It
// keeps only the range and redraws from the stores whenever they change. Its whole content
// scrolls both ways, so the 800-point chart is never cut off.
class AnalyticsView : public QScrollArea
{
    Q_OBJECT

public:
    struct Services {
        AnalyticsStore *analytics = nullptr;
        StatusStore *status = nullptr;
        // Null: message boxes, owned by the view.
        AlertPresenter *alerts = nullptr;
        Clock clock = systemClock();
        QTimeZone zone = QTimeZone::systemTimeZone();
    };

    explicit AnalyticsView(Services services, QWidget *parent = nullptr);
    ~AnalyticsView() override;

    int selectedDays() const { return m_selectedDays; }
    void setSelectedDays(int days);

    // Writes the figures to the Desktop and puts them on the clipboard, then tells the user.
    QCoro::Task<> exportAnalytics();

    AnalyticsChartView &chart() const { return *m_chart; }
    RecentActivityBox &recentActivity() const { return *m_recent; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    Services m_services;
    std::unique_ptr<AlertPresenter> m_ownAlerts;
    int m_selectedDays = analytics::initialRange;

    QWidget *m_column;
    QWidget *m_header;
    StatCard *m_launches;
    StatCard *m_images;
    StatCard *m_average;
    QWidget *m_secondRow;
    StatCard *m_daysActive;
    StatCard *m_perDay;
    StatCard *m_downloads;
    AnalyticsChartView *m_chart;
    QWidget *m_emptyChart;
    RecentActivityBox *m_recent;
};

} // namespace varnel::ui
