#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace varnel::test {

// A real FTP server (pyftpdlib) on a free port of 127.0.0.1, serving a temporary folder to one
// user, started for one test and stopped when the object goes. Its options make it a difficult
// server: sessions that start in a folder other than the root, throttled or cut downloads, no
// restart points, odd lines in every listing.
class FtpTestServer
{
public:
    struct Options {
        QString user = QStringLiteral("camera");
        QString password = QStringLiteral("s3cret:@pass");
        // The folder (as the server shows it) that a session starts in.
        QString loginFolder = QStringLiteral("/");
        int throttleBytesPerSecond = 0;
        // Cuts the data connection of every download after this many bytes.
        std::optional<qint64> cutAfter;
        // Holds every download still for `stallSeconds` once this many bytes are out.
        std::optional<qint64> stallAfter;
        double stallSeconds = 4.0;
        // Refuses every restart point (REST), as some camera servers do.
        bool refuseRestart = false;
        // Answers this many restart points, the first ones, as refused for now (450).
        int busyRestarts = 0;
        // Raw bytes added to every listing, one line per "\n"-separated part.
        QByteArray extraListing;
    };

    FtpTestServer();
    explicit FtpTestServer(Options options);
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    bool isListening() const { return m_port > 0; }
    int port() const { return m_port; }
    const Options &options() const { return m_options; }
    // The server's root on disk.
    QString root() const { return m_root.path(); }
    // The file `relativePath` under the root on disk, its folders created.
    QString pathOf(const QString &relativePath) const;
    // Puts a file into the root's folder directly (as if its upload had finished).
    void put(const QString &relativePath, const QByteArray &data) const;
    // Uploads through the server, as a camera does; false when the upload failed.
    bool upload(const QString &remotePath, const QByteArray &data) const;
    // Successful logins so far.
    int logins();
    // The bytes of `name` the server has sent so far, in all its downloads, whole or cut.
    qint64 bytesSent(const QString &name);
    // Everything the server printed.
    QString output();
    void stop();

private:
    void start();

    Options m_options;
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QProcess m_process;
    QString m_output;
    int m_port = 0;
};

// An FTP server of the tests' own on a free port of 127.0.0.1 (ftp_lying_server.py) that speaks just
// enough FTP and misbehaves as a broken camera server or link may: it lies about sizes, drips its
// listing, stalls and refuses downloads. It serves one folder as "/" to one user; its quirks can
// be changed while it runs.
class LyingFtpServer
{
public:
    struct Quirks {
        // The size listings and SIZE give instead of the file's own; with several sizes, one per
        // listing in turn, the last one kept.
        QHash<QString, QList<qint64>> listed;
        // Names listed that are not there: downloading one is refused.
        QStringList phantoms;
        // Names whose download is refused (550).
        QStringList refuse;
        // The reply to a download names the listed size, as "(N bytes)".
        bool announce = false;
        // Seconds between two lines of a listing.
        double drip = 0;
        // Made-up lines ("SYN_0000001.JPG", 1024 bytes) after the real ones of every listing.
        int synthetic = 0;
        QString syntheticExtension = QStringLiteral("JPG");
        // Seconds a download waits before its first byte.
        double retrStall = 0;
    };

    LyingFtpServer();
    explicit LyingFtpServer(const Quirks &quirks);
    ~LyingFtpServer();
    LyingFtpServer(const LyingFtpServer &) = delete;
    LyingFtpServer &operator=(const LyingFtpServer &) = delete;

    bool isListening() const { return m_port > 0; }
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("camera"); }
    QString password() const { return QStringLiteral("l1ar:@pass"); }
    // Puts a file into the served folder, replacing one of that name.
    void put(const QString &name, const QByteArray &data) const;
    QString pathOf(const QString &name) const { return m_root.filePath(name); }
    void setQuirks(const Quirks &quirks);
    // How many times the server was sent `command` ("LIST", "RETR") so far.
    int count(const QString &command);
    // Everything the server printed: one line per command it was sent.
    QString output();

private:
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QProcess m_process;
    QString m_output;
    int m_port = 0;
};

// Uploads `data` to `remotePath` (relative to the folder the login lands in) as a camera does, in
// one STOR; false when the upload failed.
bool ftpUpload(int port, const QString &user, const QString &password, const QString &remotePath,
               const QByteArray &data);

// vsftpd on a free port of 127.0.0.1, run as the user who runs the tests, for anonymous logins
// with uploads. Nothing is chrooted: the login lands in `loginFolder()` and the server's "/" is
// this machine's root, as with a real user's account on a laptop.
class VsftpdServer
{
public:
    VsftpdServer();
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer &) = delete;
    VsftpdServer &operator=(const VsftpdServer &) = delete;

    static bool isInstalled();
    bool isListening() const { return m_port > 0; }
    int port() const { return m_port; }
    // The folder a session starts in, on disk; the server names it by the same absolute path.
    QString loginFolder() const;
    QString output();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace varnel::test
