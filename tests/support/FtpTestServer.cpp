#include "support/FtpTestServer.h"

#include "support/ChildProcesses.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <cstring>

namespace varnel::test {

FtpTestServer::FtpTestServer()
    : FtpTestServer(Options{})
{
}

FtpTestServer::FtpTestServer(Options options)
    : m_options(std::move(options))
{
    // The server runs from construction on; when it fails to start, m_port stays 0 and
    // isListening() reports false.
    start();
}

FtpTestServer::~FtpTestServer()
{
    stop();
}

void FtpTestServer::start()
{
    QStringList arguments{QStringLiteral(VARNEL_FTP_TEST_SERVER_PATH),
                          QStringLiteral("--root"),
                          m_root.path(),
                          QStringLiteral("--user"),
                          m_options.user,
                          QStringLiteral("--password"),
                          m_options.password,
                          QStringLiteral("--login-dir"),
                          m_options.loginFolder};
    // Each flag is added only when its option differs from the default, so a default Options runs
    // the plain server.
    if (m_options.refuseRestart)
        arguments << QStringLiteral("--no-rest");
    if (m_options.busyRestarts > 0)
        arguments << QStringLiteral("--busy-rest") << QString::number(m_options.busyRestarts);
    if (m_options.throttleBytesPerSecond > 0)
        arguments << QStringLiteral("--throttle") << QString::number(m_options.throttleBytesPerSecond);
    if (m_options.cutAfter)
        arguments << QStringLiteral("--cut-after") << QString::number(*m_options.cutAfter);
    // stallSeconds travels only together with --stall-after, since it has no effect alone.
    if (m_options.stallAfter) {
        arguments << QStringLiteral("--stall-after") << QString::number(*m_options.stallAfter)
                  << QStringLiteral("--stall-seconds") << QString::number(m_options.stallSeconds);
    }
    // The extra bytes go to a file in the work folder and the script is given its path, so any
    // bytes reach it unchanged, not only what a text argument can carry.
    if (!m_options.extraListing.isEmpty()) {
        const QString extra = m_work.filePath(QStringLiteral("extra-listing"));
        QFile file(extra);
        if (file.open(QIODevice::WriteOnly))
            file.write(m_options.extraListing);
        arguments << QStringLiteral("--extra-listing") << extra;
    }
    // The login folder is named as the server shows it; dropping its leading "/" makes it relative
    // to the root, so "/DCIM/100" becomes root/DCIM/100, made here before the server needs it.
    if (m_options.loginFolder != QLatin1String("/"))
        QDir().mkpath(pathOf(m_options.loginFolder.mid(1)));
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The system interpreter, which has the distribution's pyftpdlib (not one of a user's own).
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(5000))
        return;
    // The capture group is the port number the server prints; the pattern is static so it is
    // compiled once for all servers.
    static const QRegularExpression listening(QStringLiteral("Listening on 127\\.0\\.0\\.1:(\\d+)"));
    m_port = waitForListeningPort(m_process, listening, m_output);
}

QString FtpTestServer::pathOf(const QString &relativePath) const
{
    // Only the parent folders are made, never the file itself.
    const QString path = m_root.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

void FtpTestServer::put(const QString &relativePath, const QByteArray &data) const
{
    // Truncate replaces an earlier file of that name; a file that cannot be opened is left as it
    // is, with no error reported.
    QFile file(pathOf(relativePath));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

namespace {

// libcurl's read state for one upload: the bytes to send and how many have gone out.
struct UploadSource {
    const QByteArray *data;
    qsizetype offset = 0;
};

// libcurl calls this until it returns 0, which ends the upload; each call copies as much as fits.
// With 10 bytes and a 16384-byte buffer, the first call gives 10 and the next 0.
size_t readUpload(char *buffer, size_t size, size_t count, void *context)
{
    auto *source = static_cast<UploadSource *>(context);
    const size_t wanted = size * count;
    const size_t left = size_t(source->data->size() - source->offset);
    const size_t n = std::min(wanted, left);
    std::memcpy(buffer, source->data->constData() + source->offset, n);
    source->offset += qsizetype(n);
    return n;
}

} // namespace

bool FtpTestServer::upload(const QString &remotePath, const QByteArray &data) const
{
    return ftpUpload(m_port, m_options.user, m_options.password, remotePath, data);
}

bool ftpUpload(int port, const QString &user, const QString &password, const QString &remotePath,
               const QByteArray &data)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return false;
    // remotePath is percent-encoded except for "/", so its folders stay separators: "DCIM/a b.jpg"
    // becomes "DCIM/a%20b.jpg".
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(port)
                        + QString::fromLatin1(QUrl::toPercentEncoding(remotePath, "/"));
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    // source lives on this stack frame through curl_easy_perform, the only time readUpload runs.
    UploadSource source{&data};
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, userBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, passwordBytes.constData());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when it runs off
    // the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Any libcurl error gives false; the error code itself is not kept.
    return code == CURLE_OK;
}

int FtpTestServer::logins()
{
    // Counts output lines that begin with "login ": "login camera\nsent 5 bytes of a.jpg\nlogin
    // camera\n" gives 2.
    return int(output().count(QRegularExpression(QStringLiteral("(^|\\n)login "))));
}

qint64 FtpTestServer::bytesSent(const QString &name)
{
    // The name is escaped so its dots match only dots, and the lookahead makes it end the line, so
    // "a.jpg" does not also count "a.jpg.part".
    const QRegularExpression line(QStringLiteral("(?:^|\\n)sent (\\d+) bytes of ")
                                  + QRegularExpression::escape(name) + QStringLiteral("(?=\\n|$)"));
    qint64 total = 0;
    const QString printed = output();
    // Each download of the name prints its own line, so the totals add up: "sent 100 bytes of
    // a.jpg" and "sent 50 bytes of a.jpg" give 150.
    for (auto match = line.globalMatch(printed); match.hasNext();)
        total += match.next().captured(1).toLongLong();
    return total;
}

QString FtpTestServer::output()
{
    return readOutput(m_process, m_output);
}

void FtpTestServer::stop()
{
    stopProcess(m_process);
    readOutput(m_process, m_output);
}

LyingFtpServer::LyingFtpServer()
    : LyingFtpServer(Quirks{})
{
}

LyingFtpServer::LyingFtpServer(const Quirks &quirks)
{
    // The quirks file has to exist before the script starts, as its path is passed in --quirks
    // below.
    setQuirks(quirks);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(VARNEL_FTP_LYING_SERVER_PATH), QStringLiteral("--root"), m_root.path(),
                     QStringLiteral("--user"), user(), QStringLiteral("--password"), password(),
                     QStringLiteral("--quirks"), m_work.filePath(QStringLiteral("quirks.json"))});
    if (!m_process.waitForStarted(5000))
        return;
    static const QRegularExpression listening(QStringLiteral("Listening on 127\\.0\\.0\\.1:(\\d+)"));
    m_port = waitForListeningPort(m_process, listening, m_output);
}

LyingFtpServer::~LyingFtpServer()
{
    stopProcess(m_process);
}

void LyingFtpServer::put(const QString &name, const QByteArray &data) const
{
    // Unlike FtpTestServer::pathOf, pathOf here makes no folders, so `name` must lie in an
    // existing one.
    QFile file(pathOf(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

void LyingFtpServer::setQuirks(const Quirks &quirks)
{
    // Each name's sizes become a JSON array; sizes 100 then 2000 for "A.JPG" give {"A.JPG": [100,
    // 2000]}.
    QJsonObject listed;
    for (auto it = quirks.listed.cbegin(); it != quirks.listed.cend(); ++it) {
        QJsonArray sizes;
        for (const qint64 size : it.value())
            sizes.append(size);
        listed.insert(it.key(), sizes);
    }
    const QJsonObject object{
        {QStringLiteral("listed"), listed},
        {QStringLiteral("phantoms"), QJsonArray::fromStringList(quirks.phantoms)},
        {QStringLiteral("refuse"), QJsonArray::fromStringList(quirks.refuse)},
        {QStringLiteral("announce"), quirks.announce},
        {QStringLiteral("drip"), quirks.drip},
        {QStringLiteral("synthetic"), quirks.synthetic},
        {QStringLiteral("syntheticExtension"), quirks.syntheticExtension},
        {QStringLiteral("retrStall"), quirks.retrStall},
    };
    // Replaced in one step: the server reads the file before every command.
    QSaveFile file(m_work.filePath(QStringLiteral("quirks.json")));
    // When the file cannot be opened, the previous quirks stay in force.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

int LyingFtpServer::count(const QString &command)
{
    // A command counts only at the start of a line and followed by a space, so "LISTX" is not
    // taken for "LIST"; "RETR a.jpg\nRETR b.jpg\n" gives count("RETR") = 2.
    const QRegularExpression line(QStringLiteral("(^|\\n)") + QRegularExpression::escape(command)
                                  + QStringLiteral(" "));
    return int(output().count(line));
}

QString LyingFtpServer::output()
{
    return readOutput(m_process, m_output);
}

namespace {

const char *const kVsftpd = "/usr/sbin/vsftpd";

// Listening on port 0 lets the system pick a free loopback port; the probe closes on return,
// leaving the port free for vsftpd, though another program may take it first. Gives 0 when no port
// can be had.
int freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

bool VsftpdServer::isInstalled()
{
    return QFileInfo(QString::fromLatin1(kVsftpd)).isExecutable();
}

VsftpdServer::VsftpdServer()
{
    QDir().mkpath(loginFolder());
    // vsftpd's secure_chroot_dir must name an existing empty folder; it is made here next to the
    // login folder.
    QDir().mkpath(m_dir.filePath(QStringLiteral("empty")));
    // Up to five tries, each on a new port, stop as soon as one server accepts a connection; after
    // five failures m_port stays 0.
    for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
        const int port = freeLoopbackPort();
        const QString config = m_dir.filePath(QStringLiteral("vsftpd.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(QStringLiteral("listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                                  "run_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\n"
                                  "no_anon_password=YES\nanon_root=%2\nwrite_enable=YES\nanon_upload_enable=YES\n"
                                  "anon_umask=022\nsecure_chroot_dir=%3\npasv_enable=YES\npasv_address=127.0.0.1\n"
                                  "seccomp_sandbox=NO\nxferlog_enable=NO\nsyslog_enable=NO\n")
                       .arg(port)
                       .arg(loginFolder(), m_dir.filePath(QStringLiteral("empty")))
                       .toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QString::fromLatin1(kVsftpd), {config});
        if (!m_process.waitForStarted(5000))
            return;
        // It listens once it has read its configuration; a port taken meanwhile ends it.
        const QDeadlineTimer deadline(5000);
        // The loop also ends when vsftpd exits, as it does when its port was taken, so that try
        // moves on without waiting out the five seconds.
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (socket.waitForConnected(200)) {
                m_port = port;
                break;
            }
            QThread::msleep(50);
        }
        // A server that runs but accepted nothing within five seconds is killed before the next
        // try reuses m_process.
        if (m_port == 0 && m_process.state() == QProcess::Running) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

VsftpdServer::~VsftpdServer()
{
    stopProcess(m_process);
}

QString VsftpdServer::loginFolder() const
{
    return m_dir.filePath(QStringLiteral("home"));
}

QString VsftpdServer::output()
{
    // readAll() consumes what it returns, so each call gives only what vsftpd printed since the
    // previous call.
    return QString::fromUtf8(m_process.readAll());
}

} // namespace varnel::test
