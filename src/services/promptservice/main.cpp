// varnel-prompt-service: the prompt-template service the application asks for its caption
// instructions. Usage: varnel-prompt-service --port N --key KEY [--host ADDRESS]
// It listens on 127.0.0.1 unless told otherwise; port 0 picks a free port. The line
// "[PromptServer] Listening on http://HOST:PORT/api/prompt" tells where, once it accepts.

#include "platform/Log.h"
#include "services/promptservice/PromptServer.h"

#include <httplib.h>

#include <QDateTime>
#include <QString>
#include <QUrlQuery>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

const QString kComponent = QStringLiteral("PromptServer");

int usage(const char *problem)
{
    std::fprintf(stderr, "varnel-prompt-service: %s\nusage: varnel-prompt-service --port N --key KEY [--host ADDRESS]\n",
                 problem);
    return 2;
}

// The request as one log line: method, path, the parameters (never a header, so never the key),
// status and peer.
QString describe(const httplib::Request &request, int status)
{
    QUrlQuery query;
    for (const auto &[name, value] : request.params)
        query.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
    QString target = QString::fromStdString(request.path);
    if (!query.isEmpty())
        target += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    // One arg() call: a percent-escape in the target must not be taken for a placeholder.
    return QStringLiteral("%1 %2 -> %3 (%4)")
        .arg(QString::fromStdString(request.method), target, QString::number(status),
             QString::fromStdString(request.remote_addr));
}

} // namespace

int main(int argc, char *argv[])
{
    std::string host = "127.0.0.1";
    std::optional<int> port;
    std::optional<QString> key;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc)
            return usage(("missing value after " + argument).c_str());
        const std::string value = argv[++i];
        if (argument == "--port") {
            char *end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || number < 0 || number > 65535)
                return usage("the port must be a number from 0 to 65535");
            port = int(number);
        } else if (argument == "--key") {
            key = QString::fromLocal8Bit(value.c_str());
        } else if (argument == "--host") {
            host = value;
        } else {
            return usage(("unknown option " + argument).c_str());
        }
    }
    if (!port)
        return usage("--port is required");
    if (!key || key->isEmpty())
        return usage("--key is required and may not be empty");
    varnel::registerLogSecret(*key);

    // Signals are taken by one thread, which stops the server; the others never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const varnel::PromptServer prompts(*key);
    httplib::Server server;
    // Headers and body leave in separate writes; without this each reply waits out a delayed ACK.
    server.set_tcp_nodelay(true);
    server.Get("/api/prompt", [&prompts](const httplib::Request &request, httplib::Response &response) {
        const std::optional<QString> apiKey = request.has_header("X-API-Key")
                                                  ? std::optional(QString::fromStdString(request.get_header_value("X-API-Key")))
                                                  : std::nullopt;
        const auto query = [&request](const QString &name) -> std::optional<QString> {
            const std::string parameter = name.toStdString();
            if (!request.has_param(parameter.c_str()))
                return std::nullopt;
            return QString::fromStdString(request.get_param_value(parameter.c_str()));
        };
        const varnel::PromptServer::Reply reply = prompts.answer(apiKey, query, QDateTime::currentDateTimeUtc());
        response.status = reply.status;
        response.set_content(reply.body.toStdString(), "application/json");
    });
    server.set_logger([](const httplib::Request &request, const httplib::Response &response) {
        varnel::logLine(kComponent, describe(request, response.status));
    });

    const int boundPort = *port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, *port) ? *port : -1);
    if (boundPort <= 0) {
        varnel::logLine(kComponent, QStringLiteral("Cannot listen on %1:%2").arg(QString::fromStdString(host), QString::number(*port)));
        return 1;
    }

    std::thread([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    }).detach();

    const QString shownHost = host.find(':') != std::string::npos ? QStringLiteral("[%1]").arg(QString::fromStdString(host))
                                                                  : QString::fromStdString(host);
    varnel::logLine(kComponent, QStringLiteral("Listening on http://%1:%2/api/prompt").arg(shownHost, QString::number(boundPort)));
    const bool ok = server.listen_after_bind();
    varnel::logLine(kComponent, QStringLiteral("Stopped"));
    return ok ? 0 : 1;
}
