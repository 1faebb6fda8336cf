#pragma once

// The real application on the test session's display, and the accessibility driver
// (tests/support/atspi-driver.py) that presses and reads its controls as a screen reader would.

#include "support/RunCoroutine.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace varnel::test {

using namespace std::chrono_literals;

// The application, started on the session's display with its output kept.
class Application
{
public:
    explicit Application(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead,
                         [this] { m_output += QString::fromUtf8(m_process.readAll()); });
        m_process.start(QStringLiteral(VARNEL_APPLICATION_PATH), {});
        m_process.waitForStarted(10000);
    }
    ~Application() { stop(); }

    QString pid() const { return QString::number(m_process.processId()); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    const QString &output() const { return m_output; }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 20s)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QString m_output;
};

// One command of the accessibility driver; its standard output, or nullopt when it failed. The
// event loop runs meanwhile, so the fake servers of this process go on answering.
inline std::optional<QString> drive(const Application &app, const QString &command, const QStringList &args)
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

} // namespace varnel::test
