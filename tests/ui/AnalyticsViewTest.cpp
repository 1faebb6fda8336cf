/*
 * Tests for the analytics dashboard, in two layers. The free functions of the figures namespace
 * are checked on their own: bar widths and heights, which indexes carry a date label, the
 * date-range cutoff across time zones and a clock change, the ordering of recent activity, and the
 * day labels. The Dashboard fixture writes records into the standard defaults file under a
 * temporary home, then builds a full application context and the view over a manual clock. Tests
 * seed before make(); to seed again, the view and context are reset first. The tests then check
 * tiles, recent rows, chart pixels, empty states, the range menu, sideways scrolling, and export
 * to file, clipboard and alert.
 */
#include "app/ApplicationContext.h"
#include "platform/DesktopNotifications.h"
#include "platform/MemorySecretStore.h"
#include "platform/ModalAlert.h"
#include "platform/UserDefaults.h"
#include "stores/StatusStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"
#include "ui/shared/NamedColors.h"
#include "ui/windows/AnalyticsChartView.h"
#include "ui/windows/AnalyticsFigures.h"
#include "ui/windows/AnalyticsView.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace varnel {
namespace {

namespace figures = ui::analytics;
using Day = AnalyticsStore::DayCount;

// Dates of the records in their original order, for comparing whole lists at once.
QStringList datesOf(const QList<Day> &records)
{
    QStringList dates;
    for (const Day &record : records)
        dates.append(record.date);
    return dates;
}

TEST(AnalyticsFigures, BarWidthsHeightsAndLabelPositions)
{
    // The widths fit (800 − 4 × (n − 1)) / n. 7 bars give 776 / 7 ≈ 110.857 and 30 bars give 684 /
    // 30 = 22.8. For 90 bars that formula gives about 4.93, and the row expects a floor of 6. Both
    // 0 and 1 bar give 800. Labels fall on every fifth index plus the last one.
    const struct {
        int n;
        double width;
        QList<int> labelled;
    } rows[] = {
        {1, 800, {0}},
        {7, (800 - 24) / 7.0, {0, 5, 6}},
        {30, 22.8, {0, 5, 10, 15, 20, 25, 29}},
        {90, 6, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 89}},
        {0, 800, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_NEAR(figures::barWidth(row.n), row.width, 1e-9);
        QList<int> labelled;
        for (int i = 0; i < row.n; ++i) {
            if (figures::showsDateLabel(i, row.n))
                labelled.append(i);
        }
        EXPECT_EQ(labelled, row.labelled);
    }
    EXPECT_NEAR(figures::barWidth(7), 110.857, 0.001);
    // An empty list gives 1 rather than 0, so the maximum can be used as a divisor.
    EXPECT_EQ(figures::maxCount({}), 1);
    EXPECT_EQ(figures::maxCount({{"2026-03-01", 3}, {"2026-03-02", 12}, {"x", 0}}), 12);
    // Height is count / maximum × 180, so 3 out of 12 gives 45 and zero gives no bar.
    EXPECT_DOUBLE_EQ(figures::barHeight(12, 12), 180);
    EXPECT_DOUBLE_EQ(figures::barHeight(3, 12), 45);
    EXPECT_DOUBLE_EQ(figures::barHeight(0, 12), 0);
}

// The range is "now minus n × 86,400 s" against each day's midnight in the user's zone: a
// clock change inside the range moves the boundary by a day.
TEST(AnalyticsFigures, RangeKeepsTheDaysWhoseMidnightIsNotBeforeTheCutoff)
{
    // Eleven consecutive days, newest first, each with its day of the month as its count.
    QList<Day> records;
    for (int day = 15; day >= 5; --day)
        records.append({QStringLiteral("2026-03-%1").arg(day, 2, 10, QLatin1Char('0')), day});
    // A non-date and a date without zero padding. No row may keep either, so only exact yyyy-MM-dd
    // text counts as a day.
    records.append({QStringLiteral("not a date"), 4});
    records.append({QStringLiteral("2026-3-9"), 4});

    const QTimeZone utc = QTimeZone::utc();
    const QTimeZone newYork("America/New_York"); // summer time from 8 March 2026
    const QTimeZone tokyo("Asia/Tokyo");
    ASSERT_TRUE(newYork.isValid() && tokyo.isValid());
    // Each row's first kept record is the day after now, so the filter sets no upper bound; only
    // the oldest kept day moves.
    const struct {
        QDateTime now;
        QTimeZone zone;
        int days;
        QString first, last;
    } rows[] = {
        // The midnight exactly at the cutoff stays; the day before goes.
        {QDateTime(QDate(2026, 3, 14), QTime(0, 0), utc), utc, 7, "2026-03-15", "2026-03-07"},
        {QDateTime(QDate(2026, 3, 14), QTime(0, 0, 1), utc), utc, 7, "2026-03-15", "2026-03-08"},
        {QDateTime(QDate(2026, 3, 14), QTime(4, 30), utc), tokyo, 7, "2026-03-15", "2026-03-08"},
        // 00:30 summer time on the 14th less 7 × 24 h is 23:30 winter time on the 6th.
        {QDateTime(QDate(2026, 3, 14), QTime(4, 30), utc), newYork, 7, "2026-03-15", "2026-03-07"},
        {QDateTime(QDate(2026, 3, 14), QTime(12, 0), utc), utc, 30, "2026-03-15", "2026-03-05"},
        {QDateTime(QDate(2026, 3, 14), QTime(12, 0), utc), utc, 3, "2026-03-15", "2026-03-12"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.now.toString(Qt::ISODate).toStdString() << " "
                                          << row.zone.id().toStdString() << " " << row.days);
        // Cutoff examples: with 3 days from noon UTC, the cutoff is noon three days earlier, so
        // that day's midnight falls before it and the following day is the oldest kept. In Tokyo,
        // 04:30 UTC is 13:30 local, so the midnight seven days back is dropped as well.
        const QList<Day> kept = figures::filteredData(records, row.days, row.now, row.zone);
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_EQ(kept.first().date, row.first);
        EXPECT_EQ(kept.last().date, row.last);
        EXPECT_FALSE(datesOf(kept).contains("not a date"));
        EXPECT_FALSE(datesOf(kept).contains("2026-3-9"));
    }
}

TEST(AnalyticsFigures, RecentActivityAndDayLabels)
{
    const QList<Day> records = {{"2026-03-01", 1}, {"2026-03-09", 2}, {"2026-02-28", 3},
                                {"2026-03-05", 4}, {"2026-03-07", 5}, {"2026-03-02", 6},
                                {"2026-03-08", 7}, {"2026-03-03", 8}, {"garbage", 9}};
    // Sorted by date text in descending order and cut to seven. "garbage" sorts above every
    // digit-led date, and the two oldest dates are the ones dropped.
    EXPECT_EQ(datesOf(figures::recentActivity(records)),
              (QStringList{"garbage", "2026-03-09", "2026-03-08", "2026-03-07", "2026-03-05", "2026-03-03",
                           "2026-03-02"}));
    // A list shorter than seven comes back whole.
    EXPECT_EQ(figures::recentActivity({{"2026-03-01", 1}}).size(), 1);

    // Today and Yesterday are judged by the calendar day of now in the given zone. Other valid
    // dates use the locale's "MMM d". Text that is not a real date, such as the 30th of February,
    // is returned unchanged by both functions.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QTimeZone newYork("America/New_York");
    // 02:00 UTC on the 14th is still the evening of the 13th in New York.
    const QDateTime now(QDate(2026, 3, 14), QTime(2, 0), QTimeZone::utc());
    const struct {
        QString text;
        QTimeZone zone;
        QString label, chart;
    } rows[] = {
        {"2026-03-14", QTimeZone::utc(), "Today", "03/14"},
        {"2026-03-13", QTimeZone::utc(), "Yesterday", "03/13"},
        {"2026-03-13", newYork, "Today", "03/13"},
        {"2026-03-12", newYork, "Yesterday", "03/12"},
        {"2026-03-05", QTimeZone::utc(), "Mar 5", "03/05"},
        {"2025-12-25", QTimeZone::utc(), "Dec 25", "12/25"},
        {"garbage", QTimeZone::utc(), "garbage", "garbage"},
        {"2026-02-30", QTimeZone::utc(), "2026-02-30", "2026-02-30"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(figures::formatDate(row.text, now, row.zone, english), row.label);
        EXPECT_EQ(figures::formatChartDate(row.text), row.chart);
    }
}

// The dashboard over real stores on a temporary home, seeded through settings.conf, with the
// clock at noon on 14 March 2026 UTC.
class Dashboard : public ::testing::Test
{
protected:
    Dashboard()
    {
        // HOME points into the temporary directory, so the Desktop that the export writes to lands
        // there too.
        env.setVariable("HOME", env.path() + QStringLiteral("/home"));
        QDir().mkpath(env.path() + QStringLiteral("/home"));
        clock.now = QDateTime(QDate(2026, 3, 14), QTime(12, 0), QTimeZone::utc());
    }

    // Writes the day records and the processing times as JSON text under their store keys and
    // fixes launches at 12. It writes the install date, with milliseconds, only when one is given;
    // otherwise that key stays unset.
    void seed(const QList<Day> &days, std::optional<QDateTime> installed, const QList<double> &times = {})
    {
        UserDefaults defaults(UserDefaults::standardPath());
        QJsonArray array;
        for (const Day &day : days)
            array.append(QJsonObject{{"date", day.date}, {"count", day.count}});
        defaults.setString(AnalyticsStore::imagesByDayKey, QString::fromUtf8(QJsonDocument(array).toJson()));
        defaults.setInteger(AnalyticsStore::launchesKey, 12);
        if (installed)
            defaults.setString(AnalyticsStore::installDateKey, installed->toString(Qt::ISODateWithMs));
        QJsonArray timeArray;
        for (double time : times)
            timeArray.append(time);
        defaults.setString(StatusStore::processingTimesKey, QString::fromUtf8(QJsonDocument(timeArray).toJson()));
    }

    void make()
    {
        // The context gets an empty installation config, in-memory secrets, notifications on a
        // named test D-Bus connection, and the manual clock. The view gets the same clock and UTC,
        // so both agree on what today is.
        ApplicationContext::Options options;
        options.installation = InstallationConfig();
        options.secrets = std::make_shared<MemorySecretStore>();
        options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")));
        options.clock = clock.clock();
        context = std::make_unique<ApplicationContext>(std::move(options));
        view = std::make_unique<ui::AnalyticsView>(ui::AnalyticsView::Services{.analytics = &context->analytics(),
                                                                               .status = &context->status(),
                                                                               .alerts = &alerts,
                                                                               .clock = clock.clock(),
                                                                               .zone = QTimeZone::utc()});
        view->resize(800, 700);
        view->show();
        QApplication::processEvents();
    }

    // Each tile's value label is the tile's name plus "Value". A missing label reads "(none)", so
    // rows can expect a tile that is not there.
    QString tile(const char *name) const
    {
        auto *label = view->findChild<QLabel *>(QString::fromLatin1(name) + QStringLiteral("Value"));
        return label ? label->text() : QStringLiteral("(none)");
    }

    test::TempEnvironment env;
    test::ManualClock clock;
    test::ScriptedAlerts alerts;
    std::unique_ptr<ApplicationContext> context;
    std::unique_ptr<ui::AnalyticsView> view;
};

TEST_F(Dashboard, TilesFollowTheStores)
{
    // Images total 25 + 5 = 30. Times 2.0 and 2.8 average to 2.4s, and 1.25 shows as 1.3s. Install
    // at noon four days before now gives 4 whole days and 30 / 4 = 7.5 per day. Install 23.5 hours
    // before now gives 0 days. Without an install date the second row is hidden.
    const struct {
        std::optional<QDateTime> installed;
        QList<double> times;
        QString average, daysActive, perDay;
        bool secondRow;
    } rows[] = {
        {std::nullopt, {}, "0.0s", "(none)", "(none)", false},
        {QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()), {2.0, 2.8}, "2.4s", "4", "7.5", true},
        // Less than a whole day since the install: no days and no rate yet.
        {QDateTime(QDate(2026, 3, 13), QTime(12, 30), QTimeZone::utc()), {1.25}, "1.3s", "0", "0.0", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.average.toStdString());
        // The view holds pointers into the context, so it is destroyed first; both are rebuilt
        // after the reseed.
        view.reset();
        context.reset();
        seed({{"2026-03-14", 25}, {"2026-03-12", 5}}, row.installed, row.times);
        make();
        EXPECT_EQ(tile("totalLaunches"), "12");
        EXPECT_EQ(tile("imagesProcessed"), "30");
        EXPECT_EQ(tile("avgProcessTime"), row.average);
        EXPECT_EQ(view->findChild<QWidget *>("secondTileRow")->isVisible(), row.secondRow);
        if (row.secondRow) {
            EXPECT_EQ(tile("daysActive"), row.daysActive);
            EXPECT_EQ(tile("imagesPerDay"), row.perDay);
            EXPECT_EQ(tile("totalDownloads"), "1");
        }
        // The first row's tiles keep a fixed 180 × 100 size in every row.
        for (const char *name : {"totalLaunches", "imagesProcessed", "avgProcessTime"})
            EXPECT_EQ(view->findChild<QWidget *>(name)->size(), QSize(180, 100));
    }
}

TEST_F(Dashboard, TheSubtitleNamesTheShortcutThatOpensIt)
{
    make();
    auto *subtitle = view->findChild<QLabel *>(QStringLiteral("subtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), QStringLiteral("Hidden developer view - Ctrl+Shift+D to access"));
}

TEST_F(Dashboard, RecentActivityRowsAndTheirSmallBars)
{
    seed({{"2026-03-14", 25}, {"2026-03-13", 1}, {"2026-03-05", 0}, {"bad day", 3}}, std::nullopt);
    make();
    const QList<ui::RecentActivityBox::Row> rows = view->recentActivity().rows();
    // Four rows: the unparsed day is listed too, and it sorts first by its text.
    ASSERT_EQ(rows.size(), 4);
    // A count of 25 shows 20 small bars plus "+5", so 20 bars is the cap. A count of 1 uses the
    // singular "image", and a zero count shows no bars.
    const struct {
        QString day;
        int bars;
        QString more, count;
    } expected[] = {
        {"bad day", 3, "", "3 images"},
        {"Today", 20, "+5", "25 images"},
        {"Yesterday", 1, "", "1 image"},
        {QLocale().toString(QDate(2026, 3, 5), "MMM d"), 0, "", "0 images"},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].day, expected[i].day);
        EXPECT_EQ(rows[i].bars, expected[i].bars);
        EXPECT_EQ(rows[i].more, expected[i].more);
        EXPECT_EQ(rows[i].count, expected[i].count);
    }
    // The unparsed day is only left out of the chart.
    EXPECT_EQ(datesOf(view->chart().data()), (QStringList{"2026-03-14", "2026-03-13", "2026-03-05"}));
}

// The bars of a grab: the blue run of each column, measured up from the bottom of its track.
TEST_F(Dashboard, ChartBarsInAGrabFollowTheCounts)
{
    // The largest count is 8, so the expected bar heights are count / 8 × 180: for example 6 gives
    // 135 and 2 gives 45.
    const QList<Day> days = {{"2026-03-14", 8}, {"2026-03-13", 2}, {"2026-03-12", 0}, {"2026-03-11", 6},
                             {"2026-03-10", 4}, {"2026-03-09", 1}, {"2026-03-08", 3}};
    seed(days, std::nullopt);
    make();
    ui::AnalyticsChartView &chart = view->chart();
    ASSERT_EQ(chart.data().size(), 7);
    EXPECT_EQ(chart.height(), 250);
    EXPECT_NEAR(chart.width(), 800, 1);
    const QImage grab = chart.grab().toImage();
    // The grab is in device pixels, so track coordinates in points are scaled by this ratio before
    // pixels are read.
    const qreal ratio = grab.devicePixelRatio();
    for (int i = 0; i < days.size(); ++i) {
        SCOPED_TRACE(i);
        const QRectF track = chart.trackRect(i);
        EXPECT_NEAR(track.width(), 110.857, 0.001);
        EXPECT_DOUBLE_EQ(track.height(), 180);
        const int x = qRound(track.center().x() * ratio);
        int blue = 0;
        // From the last whole row of the track (its edge may fall inside a pixel).
        for (int y = int(track.bottom() * ratio) - 1; y >= qRound(track.top() * ratio); --y) {
            const QColor pixel = grab.pixelColor(x, y);
            // A pixel counts as bar when its blue channel exceeds its red by more than 100. The
            // count stops at the first other pixel, so only the run touching the track's bottom is
            // measured.
            if (pixel.blue() - pixel.red() > 100)
                ++blue;
            else
                break;
        }
        // The run is divided by the ratio to get points, and a tolerance of 1.5 points absorbs
        // edges that fall inside a pixel.
        EXPECT_NEAR(blue / ratio, days[i].count / 8.0 * 180, 1.5);
        // For 7 bars, date labels sit on indexes 0, 5 and 6, matching showsDateLabel.
        EXPECT_EQ(chart.labelCentre(i).has_value(), i == 0 || i == 5 || i == 6);
    }
    // Columns with a count stand their bars above it; a zero column has neither.
    EXPECT_LT(chart.trackRect(0).bottom(), chart.trackRect(2).bottom());
    for (int i = 0; i < 7; ++i)
        EXPECT_LE(chart.trackRect(i).top(), chart.trackRect(i).bottom());
}

TEST_F(Dashboard, EmptyStatesAndTheTimeRange)
{
    seed({}, std::nullopt);
    make();
    // With no records at all, the empty-state placeholder replaces the chart.
    EXPECT_TRUE(view->findChild<QWidget *>("emptyChart")->isVisible());
    EXPECT_FALSE(view->chart().isVisible());
    EXPECT_EQ(view->findChild<QLabel *>("noDataYet")->text(), "No processing data yet");
    EXPECT_TRUE(view->recentActivity().rows().isEmpty());

    // Records, all before the range: an empty chart of 250 points and no empty-state message.
    view.reset();
    context.reset();
    // The default range is the last 7 days, so records a couple of months old leave the chart's
    // data empty. The chart stays visible at its 250-point height, while recent activity still
    // lists both records.
    seed({{"2026-01-10", 4}, {"2026-01-02", 9}}, std::nullopt);
    make();
    EXPECT_FALSE(view->findChild<QWidget *>("emptyChart")->isVisible());
    EXPECT_TRUE(view->chart().isVisible());
    EXPECT_TRUE(view->chart().data().isEmpty());
    EXPECT_EQ(view->chart().height(), 250);
    EXPECT_EQ(view->recentActivity().rows().size(), 2);

    auto *range = view->findChild<QToolButton *>("timeRange");
    ASSERT_NE(range, nullptr);
    QStringList items;
    // The range entries are plain actions with no check mark, and the button's title stays "Time
    // Range" whatever is chosen.
    for (QAction *action : range->menu()->actions()) {
        items.append(action->text());
        EXPECT_FALSE(action->isCheckable());
    }
    EXPECT_EQ(items, (QStringList{"Last 7 Days", "Last 30 Days", "Last 90 Days", "All Time"}));
    // Entry 2 is "Last 90 Days", which reaches back far enough to include both records.
    range->menu()->actions().at(2)->trigger();
    EXPECT_EQ(view->selectedDays(), 90);
    EXPECT_EQ(datesOf(view->chart().data()), (QStringList{"2026-01-10", "2026-01-02"}));
    EXPECT_EQ(range->text(), "Time Range");
    // Going back to 7 days empties the chart again.
    range->menu()->actions().at(0)->trigger();
    EXPECT_TRUE(view->chart().data().isEmpty());
    EXPECT_EQ(range->text(), "Time Range");
}

// 90 bars of 6 points and the padding make the content wider than the window: it scrolls
// sideways rather than cutting bars off.
TEST_F(Dashboard, WideChartScrollsSideways)
{
    QList<Day> days;
    // Ninety consecutive days back from the clock's day, with counts cycling from 0 to 6.
    for (int i = 0; i < 90; ++i)
        days.append({clock.now.date().addDays(-i).toString("yyyy-MM-dd"), i % 7});
    seed(days, std::nullopt);
    make();
    view->setSelectedDays(90);
    // The column takes the chart's new width when its layout request comes round.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_EQ(view->chart().data().size(), 90);
    EXPECT_DOUBLE_EQ(view->chart().trackRect(0).width(), 6);
    // The chart is at least 89 strides of 10 points plus the last 6-point bar, which matches the
    // 4-point gap in the width formula.
    EXPECT_GE(view->chart().width(), 89 * 10 + 6);
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    // The scrolled content is at least 48 points wider than the chart, for the padding around it.
    EXPECT_GE(view->widget()->width(), view->chart().width() + 48);
    // The header's buttons and the recent days stay in the first view.
    for (const char *name : {"timeRange", "sendToServer", "exportData", "recentActivity"}) {
        QWidget *button = view->findChild<QWidget *>(name);
        const int left = button->mapTo(view->viewport(), QPoint(0, 0)).x();
        EXPECT_GE(left, 0) << name;
        EXPECT_LE(left + button->width(), view->viewport()->width()) << name;
    }
}

TEST_F(Dashboard, ExportWritesTheDesktopFileAndTheClipboard)
{
    seed({{"2026-03-14", 3}, {"2026-03-12", 2}}, std::nullopt, {1.5});
    make();
    const QString desktop = env.path() + QStringLiteral("/home/Desktop");
    // The Desktop does not exist beforehand, so the export must create it.
    ASSERT_FALSE(QFileInfo::exists(desktop));
    QApplication::clipboard()->setText(QStringLiteral("before"));

    test::LogCapture log;
    ASSERT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> { co_await view->exportAnalytics(); }));
    // The file name carries the clock's date in yyyy-MM-dd form.
    const QString path = desktop + QStringLiteral("/Varnel_Captions_Analytics_2026-03-14.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the missing Desktop is made";
    const QByteArray written = file.readAll();
    // The clipboard holds exactly the bytes written to the file.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(written));
    EXPECT_TRUE(log.contains("Analytics exported to: " + path));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, "Data Exported");
    EXPECT_EQ(alerts.shown[0].text, "Analytics data has been exported to your Desktop.");
    EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});

    const QJsonObject document = QJsonDocument::fromJson(written).object();
    // QJsonObject returns its keys sorted, so this checks the set of seven keys rather than the
    // order they were written in.
    EXPECT_EQ(document.keys(), (QStringList{"average_processing_time", "days_active", "images_by_day", "images_per_day",
                                            "install_date", "total_images_processed", "total_launches"}));
    EXPECT_EQ(document["total_launches"], 12);
    EXPECT_EQ(document["total_images_processed"], 5);
    EXPECT_DOUBLE_EQ(document["average_processing_time"].toDouble(), 1.5);
    // The raw bytes are searched because, once parsed, an integer 0 and 0.0 compare alike.
    EXPECT_TRUE(written.contains("\"install_date\": 0,")) << "the integer 0 without an install date";
    EXPECT_EQ(document["days_active"], 0);
    EXPECT_EQ(document["images_per_day"], 0);
    EXPECT_EQ(document["images_by_day"].toArray(), (QJsonArray{QJsonObject{{"date", "2026-03-14"}, {"count", 3}},
                                                               QJsonObject{{"date", "2026-03-12"}, {"count", 2}}}));
}

TEST_F(Dashboard, ExportWithAnInstallDateWritesItsSeconds)
{
    // The install is 13 days and 4 hours before now, so days_active is 13 and 26 / 13 = 2.0 images
    // per day. The 250 ms stay in install_date as a fractional second.
    const QDateTime installed(QDate(2026, 3, 1), QTime(8, 0, 0, 250), QTimeZone::utc());
    seed({{"2026-03-14", 26}}, installed);
    make();
    ASSERT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> { co_await view->exportAnalytics(); }));
    QFile file(env.path() + QStringLiteral("/home/Desktop/Varnel_Captions_Analytics_2026-03-14.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_DOUBLE_EQ(document["install_date"].toDouble(), installed.toMSecsSinceEpoch() / 1000.0);
    EXPECT_EQ(document["days_active"], 13);
    EXPECT_DOUBLE_EQ(document["images_per_day"].toDouble(), 2.0);
}

// The buttons of the header: a forced upload through the store, the export through the view.
TEST_F(Dashboard, HeaderButtonsSendAndExport)
{
    seed({{"2026-03-14", 3}}, std::nullopt);
    make();
    test::LogCapture log;
    view->findChild<QPushButton *>("sendToServer")->click();
    // The upload button only starts a forced send through the store; the log line is seen once.
    EXPECT_EQ(log.matching("[Analytics] Force sending analytics data now...").size(), 1);

    view->findChild<QPushButton *>("exportData")->click();
    // The export runs after the click returns, so no alert exists yet and the test polls until one
    // appears.
    EXPECT_TRUE(alerts.shown.isEmpty()) << "starts once the click has returned";
    ASSERT_TRUE(test::waitUntil([&] { return !alerts.shown.isEmpty(); }));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, "Data Exported");
    EXPECT_TRUE(QFileInfo::exists(env.path() + "/home/Desktop/Varnel_Captions_Analytics_2026-03-14.json"));
}

// A file where the Desktop folder should be: the user is told, and the clipboard keeps what it
// held.
TEST_F(Dashboard, ExportFailureAlertsAndLeavesTheClipboard)
{
    seed({{"2026-03-14", 3}}, std::nullopt);
    make();
    const QString desktop = env.path() + QStringLiteral("/home/Desktop");
    // An ordinary file takes the Desktop's path, so the folder cannot be created and the write
    // fails.
    QFile blocker(desktop);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QApplication::clipboard()->setText(QStringLiteral("kept"));

    test::LogCapture log;
    ASSERT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> { co_await view->exportAnalytics(); }));
    // On failure the clipboard is not touched.
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
    ASSERT_EQ(log.matching("Failed to export analytics: ").size(), 1);
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, "Export Failed");
    const QString path = desktop + QStringLiteral("/Varnel_Captions_Analytics_2026-03-14.json");
    EXPECT_TRUE(alerts.shown[0].text.startsWith("Analytics data could not be exported to " + path + ": "))
        << alerts.shown[0].text.toStdString();
    // After the prefix and the path, the alert text carries a non-empty reason for the failure.
    EXPECT_GT(alerts.shown[0].text.size(), ("Analytics data could not be exported to " + path + ": ").size());
    EXPECT_TRUE(QFileInfo(desktop).isFile()) << "the file in the way is left alone";
}

} // namespace
} // namespace varnel
