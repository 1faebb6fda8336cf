/*
 * Tests SingleInstance, which claims a per-user local socket so that the first start listens and
 * later starts only ask it to bring up its main window. The fixture makes a runtime folder under a
 * temporary environment, lets only the owner into it, and points XDG_RUNTIME_DIR there, so
 * defaultSocketPath() lands inside it. The first instance is claimed on the test thread, which
 * must keep running its event loop, through waitUntil, for that instance to accept and read
 * connections. Later starts are claimed on a thread of their own. The other cases cover a stale
 * socket file, malformed requests, a connection from another user and a socket folder others may
 * write to.
 */
#include "platform/SingleInstance.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test
{
protected:
    SingleInstanceTest()
    {
        QDir().mkpath(runtime());
        // Owner-only permissions matter: claim() refuses a folder other users may enter, as the
        // last test shows, so without them every claim here would end as alone.
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // defaultSocketPath() builds its path from this variable, as the first test's expected
        // path shows.
        env.setVariable("XDG_RUNTIME_DIR", runtime());
    }
    QString runtime() const { return env.path() + QStringLiteral("/runtime"); }

    // A later start, claimed on a thread of its own while this one's event loop answers it.
    SingleInstance::Role claimElsewhere(std::chrono::milliseconds timeout = 3s)
    {
        // std::launch::async forces a real thread, because claim() blocks while it talks to the
        // first instance, and that instance answers only on this thread's event loop.
        std::future<SingleInstance::Role> role = std::async(std::launch::async, [timeout] {
            SingleInstance later(SingleInstance::defaultSocketPath());
            return later.claim(timeout);
        });
        // Polling with wait_for(0s) keeps the event loop turning; calling role.get() at once would
        // block the very thread the first instance answers on, and the later claim could only time
        // out.
        test::waitUntil([&] { return role.wait_for(0s) == std::future_status::ready; });
        return role.get();
    }

    test::TempEnvironment env;
};

TEST_F(SingleInstanceTest, ALaterStartAsksTheFirstForItsMainWindow)
{
    SingleInstance first(SingleInstance::defaultSocketPath());
    EXPECT_EQ(first.socketPath(), runtime() + QStringLiteral("/com.quorvex.VarnelCaptions.socket"));
    int requests = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++requests; });
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);
    // The socket file is the user's alone.
    EXPECT_EQ(QFileInfo(first.socketPath()).permissions()
                  & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());

    // Each later claim returns second once its request is sent, but the first instance counts a
    // request only when its event loop reads it, hence the wait for both before checking.
    EXPECT_EQ(claimElsewhere(), SingleInstance::Role::second);
    EXPECT_EQ(claimElsewhere(), SingleInstance::Role::second);
    test::waitUntil([&] { return requests == 2; });
    EXPECT_EQ(requests, 2);
}

// A socket file that a crashed run left behind answers nobody: the next start takes its place.
TEST_F(SingleInstanceTest, ReplacesASocketNobodyListensOn)
{
    const QString path = SingleInstance::defaultSocketPath();
    // A socket that is bound and then closed without listen() leaves its file on disk with nobody
    // accepting, as a crashed run would.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The copy writes no terminator; the zero-initialised address supplies one as long as the path
    // is shorter than sun_path.
    std::copy(encoded.begin(), encoded.end(), address.sun_path);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(QFileInfo::exists(path));

    SingleInstance first(path);
    // claim() must find out within this timeout that nobody answers and replace the file; the
    // claim from another thread then proves that the new socket listens.
    EXPECT_EQ(first.claim(1s), SingleInstance::Role::first);
    EXPECT_EQ(claimElsewhere(), SingleInstance::Role::second);
}

// Only the exact request counts; anything else is dropped, and a client that says too much or
// nothing at all is cut off.
TEST_F(SingleInstanceTest, IgnoresAnythingButTheRequest)
{
    SingleInstance first(SingleInstance::defaultSocketPath());
    int requests = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++requests; });
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);

    // Each entry fails a different way: a wrong word, the right word with more after it, 4096
    // bytes with no line end, and the right word without its newline, which leaves the request
    // unfinished.
    for (const QByteArray &junk : {QByteArrayLiteral("show\n"), QByteArrayLiteral("activate now\n"),
                                   QByteArray(4096, 'a'), QByteArrayLiteral("activate")}) {
        QLocalSocket client;
        client.connectToServer(first.socketPath());
        ASSERT_TRUE(client.waitForConnected(1000));
        client.write(junk);
        client.flush();
        // The server, not the client, must end each connection; the 5s allows for the wait on a
        // client that stops in the middle of a request.
        EXPECT_TRUE(test::waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }, 5s))
            << junk.left(20).toStdString();
        // Whatever it received, the server writes nothing back.
        EXPECT_EQ(client.readAll(), QByteArray()) << junk.left(20).toStdString();
    }
    EXPECT_EQ(requests, 0);
}

// Another user's process cannot reach the socket (tried as the user "nobody", which only root
// can become).
TEST_F(SingleInstanceTest, AnotherUserCannotConnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    SingleInstance first(SingleInstance::defaultSocketPath());
    int requests = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++requests; });
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);

    // The address is built before fork(), so the child needs nothing that allocates.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(first.socketPath());
    std::copy(encoded.begin(), encoded.end(), address.sun_path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        // The exit code tells the parent what happened: 0 only when connect() fails with EACCES, 2
        // for any other connect failure, 3 if the ids could not be dropped, and 1 if the
        // connection was made.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(errno == EACCES ? 0 : 2);
        [[maybe_unused]] const ssize_t written = ::write(fd, "activate\n", 9);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the connection was not refused";
    // Lets the first instance handle anything the child might have sent before the test checks
    // that no request arrived.
    test::processQueuedEvents();
    EXPECT_EQ(requests, 0);
}

// Sockets are never put where other users may enter.
TEST_F(SingleInstanceTest, RunsAloneWhenItsFolderIsNotPrivate)
{
    const QString open = env.path() + QStringLiteral("/open");
    QDir().mkpath(open);
    // Read, write and enter for others: the kind of folder that the fixture's private runtime
    // folder avoids.
    QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                    | QFile::WriteOther | QFile::ExeOther);
    test::LogCapture log;
    SingleInstance instance(open + QStringLiteral("/app.socket"));
    EXPECT_EQ(instance.claim(), SingleInstance::Role::alone);
    // No socket file is created, so alone means nothing listens at all.
    EXPECT_FALSE(QFileInfo::exists(instance.socketPath()));
    // The refusal is logged exactly once for the one claim.
    EXPECT_EQ(log.matching(QStringLiteral("[SingleInstance] Not listening for later starts")).size(), 1);
}

} // namespace
} // namespace varnel
