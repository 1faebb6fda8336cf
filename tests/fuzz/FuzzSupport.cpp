/*
 * Gives each fuzz process one temporary folder, made on first call and kept in a function-local
 * static. Inputs are written into it with plain POSIX calls, and it is emptied again between
 * inputs. Any failing system call prints the operation, the path and the errno text and then
 * aborts, so a harness failure shows up as a crash rather than as an input the code under test
 * never saw.
 */
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace varnel::fuzz {
namespace {

[[noreturn]] void giveUp(const char *what, const QString &path)
{
    std::fprintf(stderr, "fuzz harness: %s %s failed: %s\n", what, qPrintable(path), std::strerror(errno));
    std::abort();
}

QTemporaryDir &folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/varnel-fuzz-XXXXXX"));
    if (!dir.isValid())
        giveUp("creating a folder in", QDir::tempPath());
    return dir;
}

} // namespace

QString scratchFolder()
{
    return folder().path();
}

QString writeScratchFile(const char *name, const uint8_t *data, size_t size)
{
    const QString path = scratchFolder() + QLatin1Char('/') + QLatin1String(name);
    const QByteArray encoded = QFile::encodeName(path);
    // O_TRUNC lets the same name be rewritten for every input. O_CLOEXEC keeps the descriptor out
    // of any child process.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        giveUp("opening", path);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        // An interrupted write is retried. A short write moves the offset forward, and the loop
        // writes the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            giveUp("writing", path);
        written += size_t(n);
    }
    ::close(fd);
    return path;
}

void clearScratchFolder()
{
    const QByteArray base = QFile::encodeName(scratchFolder());
    DIR *dir = ::opendir(base.constData());
    if (!dir)
        giveUp("listing", scratchFolder());
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT)
            giveUp("removing", QFile::decodeName(base + '/' + name));
    }
    ::closedir(dir);
}

} // namespace varnel::fuzz
