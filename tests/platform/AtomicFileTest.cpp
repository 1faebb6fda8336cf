#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AtomicFile, CreatesAndReplacesKeepingPermissionsAndLeavingNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));

    ASSERT_EQ(varnel::writeFileAtomically(path, "first"), std::nullopt);
    EXPECT_EQ(contents(path), "first");

    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    ASSERT_EQ(varnel::writeFileAtomically(path, "second"), std::nullopt);
    EXPECT_EQ(contents(path), "second");
    EXPECT_EQ(QFile::permissions(path) & 0xF0FF /* owner, group, other */,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("state.json")});
}

TEST(AtomicFile, FailureLeavesTheOldFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    ASSERT_EQ(varnel::writeFileAtomically(path, "old"), std::nullopt);

    EXPECT_TRUE(varnel::writeFileAtomically(dir.filePath(QStringLiteral("missing/x.json")), "x"));

    // A file-size limit makes the write fail half-way, even for root.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit {}, saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto error = varnel::writeFileAtomically(path, QByteArray(4096, 'n'));
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("state.json")});
}

} // namespace
