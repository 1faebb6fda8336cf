#pragma once

#include <QObject>

class QSocketNotifier;

namespace varnel {

// Turns the requests to end the process that the desktop and the terminal send (SIGTERM at
// logout or from `kill`, SIGINT from Ctrl+C) into a Qt signal on the main thread, so that the
// application can quit the way its Quit command does instead of being cut off. While the object
// lives it owns the handling of both signals; afterwards their default action is back. One at a
// time per process.
class TerminationRequests : public QObject
{
    Q_OBJECT

public:
    explicit TerminationRequests(QObject *parent = nullptr);
    ~TerminationRequests() override;

Q_SIGNALS:
    void requested(int signalNumber);

private:
    void readPending();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace varnel
