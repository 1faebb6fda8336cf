#pragma once

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <string>

namespace varnel {

// A request that got no HTTP reply: no connection, a time-out, a refused redirect, an address
// that may not carry credentials, a reply too large to read. The services hand it to their callers unchanged, the way the
// platform's own network errors travel. The message never holds a credential.
class TransportError : public std::exception
{
public:
    enum class Kind {
        connection,         // no connection, reset, host not found, TLS failure, ...
        timedOut,           // nothing arrived within the request's time-out
        redirectRefused,    // a redirect to another origin
        credentialsRefused, // the address is neither https nor plain http on loopback
        tooLarge,           // the reply's body is larger than the exchange reads
    };

    TransportError(Kind kind, QNetworkReply::NetworkError code, QString message);

    Kind kind() const { return m_kind; }
    QNetworkReply::NetworkError code() const { return m_code; }
    // The user-facing text.
    QString description() const { return m_message; }
    // The name of the failure, e.g. "ConnectionRefusedError", for log lines.
    QString typeName() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QNetworkReply::NetworkError m_code;
    QString m_message;
    std::string m_what;
};

// A local file that could not be read (missing, unreadable, too large to send).
class FileReadError : public std::exception
{
public:
    FileReadError(QString path, QString message);

    QString path() const { return m_path; }
    QString description() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_path;
    QString m_message;
    std::string m_what;
};

} // namespace varnel
