#pragma once

// The real application on the test session's display, driven by the accessibility driver
// (tests/support/atspi-driver.py) that presses and reads its controls as a screen reader would,
// and what the tests that drive it set up alike.

#include "stores/SettingsStore.h"
#include "support/ApplicationProcess.h"
#include "support/FakeNotificationService.h"
#include "support/FakeOpenAIServer.h"
#include "support/ImageFixtures.h"
#include "support/RunCoroutine.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

namespace varnel::test {

using namespace std::chrono_literals;

// One command of the accessibility driver; its standard output, or nullopt when it failed. The
// event loop runs meanwhile, so the fake servers of this process go on answering.
inline std::optional<QString> drive(const ApplicationProcess &app, const QString &command, const QStringList &args)
{
    QProcess driver;
    driver.setProcessChannelMode(QProcess::SeparateChannels);
    driver.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(VARNEL_ATSPI_DRIVER), command, app.pid()} + args);
    if (!waitUntil([&] { return driver.state() == QProcess::NotRunning; }, 30s)) {
        driver.kill();
        driver.waitForFinished();
    }
    if (driver.exitStatus() != QProcess::NormalExit || driver.exitCode() != 0) {
        ADD_FAILURE() << command.toStdString() << " " << args.join(QLatin1Char(' ')).toStdString() << ": "
                      << driver.readAllStandardError().toStdString() << "\napplication:\n"
                      << app.output().toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(driver.readAllStandardOutput()).trimmed();
}

// The model captions every image of a request, naming its file in the caption.
inline void captionEveryImage(FakeOpenAIServer &model)
{
    model.http().setHandler(FakeOpenAIServer::batchAwareHandler(
        [](const FakeOpenAIServer::BatchImage &image) {
            return QStringLiteral("Running back Dale Vornholt (12) carries the ball in %1.").arg(image.fileName);
        },
        [](const QString &) { return QStringLiteral("Running back Dale Vornholt (12) carries the ball."); }));
}

// Waits until a notification with this body has reached the notification service.
inline bool waitForNotification(const FakeNotificationService &notifications, const QString &body)
{
    return waitUntil(
        [&] {
            for (const FakeNotificationService::Received &received : notifications.received()) {
                if (received.body == body)
                    return true;
            }
            return false;
        },
        60s);
}

// A watch folder `Shoots/<name>` in the application's home holding these JPEGs, and a roster
// beside the folder, both chosen in the settings; gives the folder.
inline QString watchFolderOfJpegs(const ApplicationProcess &app, const QString &name, const QStringList &jpegs)
{
    const QString watch = app.home() + QStringLiteral("/Shoots/") + name;
    QDir().mkpath(watch);
    for (const QString &jpeg : jpegs)
        EXPECT_TRUE(writeFile(watch + QLatin1Char('/') + jpeg, makeJpeg(320, 240)));
    const QString roster = app.home() + QStringLiteral("/roster.txt");
    EXPECT_TRUE(writeFile(roster, "12\tDale Vornholt (RB)\n44\tRay Quandt (LB)\n"));
    app.configure([&](SettingsStore &settings) {
        settings.setIngestFolder(QUrl::fromLocalFile(watch));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
    });
    return watch;
}

} // namespace varnel::test
