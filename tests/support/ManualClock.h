#pragma once

#include "platform/Clock.h"

#include <QDateTime>

namespace varnel::test {

// A clock that stands still until the test moves it.
struct ManualClock {
    QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(12, 0));

    Clock clock()
    {
        return [this] { return now; };
    }
    void advanceSeconds(qint64 seconds) { now = now.addSecs(seconds); }
};

} // namespace varnel::test
