#include "platform/SingleInstance.h"

#include "platform/AppIdentity.h"
#include "platform/DataFolders.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace varnel {
namespace {

// The whole exchange: a later start sends the request line, the running instance answers.
const QByteArray kRequest = QByteArrayLiteral("activate\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// A client that says nothing useful within this time, or sends more, is dropped.
constexpr int kClientTimeoutMs = 2000;
constexpr qint64 kLongestRequest = 64;

void log(const QString &message)
{
    logLine(u"SingleInstance", message);
}

// Whether the process at the other end of the socket runs as this process's user.
bool isSameUser(qintptr descriptor)
{
    struct ucred credentials {
    };
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// The folder must be the user's and closed to everyone else before a socket goes into it.
bool isPrivateFolder(const QString &folder)
{
    const QFileInfo info(folder);
    constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
    return info.isDir() && !info.isSymLink() && info.ownerId() == ::getuid() && (info.permissions() & others) == 0;
}

} // namespace

QString SingleInstance::defaultSocketPath()
{
    return folders::runtimeFolder() + QLatin1Char('/') + kBundleIdentifier + QStringLiteral(".socket");
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            accept(socket);
    });
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds timeout)
{
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    if (const std::optional<Error> failure = ensurePrivateFolder(folder)) {
        log(QStringLiteral("Cannot prepare %1: %2").arg(folder, QString::fromUtf8(failure->what())));
        return Role::alone;
    }
    if (!isPrivateFolder(folder)) {
        log(QStringLiteral("Not listening for later starts: %1 is open to other users").arg(folder));
        return Role::alone;
    }

    // Held from the question to the listening, so that of two starts at the same moment one
    // listens and the other finds it.
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    if (!lock.tryLock(int(timeout.count()))) {
        log(QStringLiteral("Cannot lock %1").arg(lock.fileName()));
        return Role::alone;
    }
    if (askRunningInstance(timeout))
        return Role::second;
    return listen() ? Role::first : Role::alone;
}

bool SingleInstance::askRunningInstance(std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    socket.write(kRequest);
    socket.waitForBytesWritten(int(timeout.count()));
    // A running instance is there even when it is too busy to answer in time; the answer only
    // tells that the request arrived before this process goes.
    socket.waitForReadyRead(int(timeout.count()));
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    // Nobody answered: a socket file left there is stale.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server.listen(m_socketPath)) {
        log(QStringLiteral("Cannot listen on %1: %2").arg(m_socketPath, m_server.errorString()));
        return false;
    }
    return true;
}

void SingleInstance::accept(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!isSameUser(socket->socketDescriptor())) {
        log(QStringLiteral("Refused a connection from another user"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    QTimer::singleShot(kClientTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kLongestRequest)
                socket->abort();
            return;
        }
        const QByteArray line = socket->readLine(kLongestRequest + 1);
        if (line == kRequest) {
            socket->write(kAnswer);
            Q_EMIT activationRequested();
        }
        socket->disconnectFromServer();
    });
}

} // namespace varnel
