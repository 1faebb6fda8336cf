// The helper script that the user service runs, for real: it starts the application when a
// process named like Photo Mechanic starts, once per start, with the session's display; beside
// the application's own watch, neither takes a mere mention of the name for the program.
#include "app/LaunchAgent.h"
#include "app/PhotoMechanicWatch.h"
#include "support/RunCoroutine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// A copy of sleep under Photo Mechanic's name, running until stopped.
class DummyPhotoMechanic
{
public:
    explicit DummyPhotoMechanic(const QString &program)
    {
        if (!QFile::exists(program))
            QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program);
        m_process.start(program, {QStringLiteral("60")});
        m_process.waitForStarted();
    }
    ~DummyPhotoMechanic()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int linesIn(const QString &path)
{
    return static_cast<int>(linesOf(path).size());
}

void writeProgram(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// The helper's surroundings in `dir`: a stand-in for the application that records each start in
// starts.log, and the user's service manager, which learnt the session's display after the
// helper started, first on PATH (where `bin` is).
QProcessEnvironment helperEnvironment(const QTemporaryDir &dir)
{
    const QString standIn = dir.filePath(QStringLiteral("application"));
    writeProgram(standIn, "#!/bin/sh\necho \"started $DISPLAY $WAYLAND_DISPLAY\" >>\"$STARTS\"\n");
    const QString manager = dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(manager);
    writeProgram(manager + QStringLiteral("/systemctl"),
                 "#!/bin/sh\n[ \"$*\" = \"--user show-environment\" ] || exit 1\n"
                 "printf 'HOME=/home/x\\nDISPLAY=:42\\nWAYLAND_DISPLAY=wayland-7\\nXAUTHORITY=$(false)\\n'\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(LaunchAgent::programVariable, standIn);
    environment.insert(QStringLiteral("STARTS"), dir.filePath(QStringLiteral("starts.log")));
    environment.insert(QStringLiteral("PATH"), manager + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

TEST(HelperScript, StartsTheApplicationOncePerPhotoMechanicStart)
{
    QTemporaryDir dir;
    const QString starts = dir.filePath(QStringLiteral("starts.log"));
    const QString photoMechanic = dir.filePath(QStringLiteral("Photo Mechanic 6"));
    QProcessEnvironment environment = helperEnvironment(dir);
    // Each search of the helper's looks leaves a line once it has ended.
    const QString searches = dir.filePath(QStringLiteral("searches.log"));
    const QString pgrep = QStandardPaths::findExecutable(QStringLiteral("pgrep"));
    ASSERT_FALSE(pgrep.isEmpty());
    writeProgram(dir.filePath(QStringLiteral("bin/pgrep")),
                 "#!/bin/sh\n" + pgrep.toUtf8() + " \"$@\"\nfound=$?\necho search >>\"$SEARCHES\"\nexit $found\n");
    environment.insert(QStringLiteral("SEARCHES"), searches);

    // Started while Photo Mechanic runs, the helper waits for its next start.
    auto running = std::make_unique<DummyPhotoMechanic>(photoMechanic);
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(VARNEL_HELPER_SCRIPT_PATH), {});
    ASSERT_TRUE(helper.waitForStarted());
    QTest::qWait(3000);
    EXPECT_EQ(linesIn(starts), 0);

    // A look (two searches) made wholly after Photo Mechanic ended finds it gone.
    running.reset();
    const int searchesBefore = linesIn(searches);
    ASSERT_TRUE(test::waitUntil([&] { return linesIn(searches) >= searchesBefore + 3; }, 10s));
    DummyPhotoMechanic started(photoMechanic);
    EXPECT_TRUE(test::waitUntil([&] { return linesIn(starts) >= 1; }, 6s));
    // Two more looks while it runs start nothing more. The application got the session's
    // display from the service manager.
    QTest::qWait(4500);
    EXPECT_EQ(linesOf(starts), QStringList{"started :42 wayland-7"});

    helper.kill();
    helper.waitForFinished();
}

// A command that only names Photo Mechanic, and the helper's own searches, are not Photo
// Mechanic: with the application's watch looking beside the helper for several of the helper's
// looks, neither finds anything. A process named "Photo Mechanic 6" is then found by both.
TEST(HelperScript, NeitherItNorTheWatchTakesAMentionForPhotoMechanic)
{
    QTemporaryDir dir;
    const QString starts = dir.filePath(QStringLiteral("starts.log"));
    const QProcessEnvironment environment = helperEnvironment(dir);
    // Each pgrep of the helper lasts a while, so the watch sees it.
    const QString pgrep = QStandardPaths::findExecutable(QStringLiteral("pgrep"));
    ASSERT_FALSE(pgrep.isEmpty());
    writeProgram(dir.filePath(QStringLiteral("bin/pgrep")),
                 "#!/bin/sh\nsleep 0.3\nexec " + pgrep.toUtf8() + " \"$@\"\n");

    PhotoMechanicWatch watch(50ms);
    int detected = 0;
    QObject::connect(&watch, &PhotoMechanicWatch::photoMechanicLaunched, [&detected] { ++detected; });
    watch.start();
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(VARNEL_HELPER_SCRIPT_PATH), {});
    ASSERT_TRUE(helper.waitForStarted());
    // A search of the settings, waiting on its input meanwhile.
    QProcess search;
    search.start(QStringLiteral("grep"), {QStringLiteral("launchWithPhotoMechanic")});
    ASSERT_TRUE(search.waitForStarted());

    // The helper's first look and two more.
    QTest::qWait(4800);
    EXPECT_EQ(detected, 0);
    EXPECT_EQ(linesIn(starts), 0);

    DummyPhotoMechanic started(dir.filePath(QStringLiteral("Photo Mechanic 6")));
    EXPECT_TRUE(test::waitUntil([&] { return detected == 1 && linesIn(starts) == 1; }, 6s))
        << detected << " detections, " << linesIn(starts) << " starts";

    search.kill();
    search.waitForFinished();
    helper.kill();
    helper.waitForFinished();
}

} // namespace
} // namespace varnel
