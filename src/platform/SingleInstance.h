#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalSocket;

namespace varnel {

// Keeps one running instance of the application per user. The first start listens on a local
// socket in the user's runtime folder; a later start finds it there, asks it to show its main
// window and ends. The folder is one only its user may enter, the socket file is the user's
// alone, and a connection from another user's process is refused, so no other user can drive
// the instance. Main thread only.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        first, // this process listens for later starts
        second, // another instance runs and was asked to show its main window
        alone, // no socket could be set up (logged): this process runs on its own
    };

    // "<runtime folder>/com.quorvex.VarnelCaptions.socket".
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to show its main window, or else starts listening. Two starts at
    // the same moment agree on one first instance. Blocks for at most `timeout` while a running
    // instance answers.
    Role claim(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A later start asked for the main window.
    void activationRequested();

private:
    bool askRunningInstance(std::chrono::milliseconds timeout);
    bool listen();
    void accept(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer m_server;
};

} // namespace varnel
