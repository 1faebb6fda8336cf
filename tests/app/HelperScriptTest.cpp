// The helper script that the user service runs, for real: it starts the application when a
// process named like Photo Mechanic starts, once per start.
#include "app/LaunchAgent.h"
#include "support/RunCoroutine.h"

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

int linesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(file.readAll().count('\n'));
}

TEST(HelperScript, StartsTheApplicationOncePerPhotoMechanicStart)
{
    QTemporaryDir dir;
    // The stand-in for the application records each start.
    const QString starts = dir.filePath(QStringLiteral("starts.log"));
    const QString standIn = dir.filePath(QStringLiteral("application"));
    {
        QFile file(standIn);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho started >>\"$STARTS\"\n");
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    const QString photoMechanic = dir.filePath(QStringLiteral("Photo Mechanic 6"));

    // Started while Photo Mechanic runs, the helper waits for its next start.
    auto running = std::make_unique<DummyPhotoMechanic>(photoMechanic);
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(LaunchAgent::programVariable, standIn);
    environment.insert(QStringLiteral("STARTS"), starts);
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(VARNEL_HELPER_SCRIPT_PATH), {});
    ASSERT_TRUE(helper.waitForStarted());
    QTest::qWait(3000);
    EXPECT_EQ(linesIn(starts), 0);

    running.reset();
    QTest::qWait(2500);
    DummyPhotoMechanic started(photoMechanic);
    EXPECT_TRUE(test::waitUntil([&] { return linesIn(starts) >= 1; }, 6s));
    // Two more looks while it runs start nothing more.
    QTest::qWait(4500);
    EXPECT_EQ(linesIn(starts), 1);

    helper.kill();
    helper.waitForFinished();
}

} // namespace
} // namespace varnel
