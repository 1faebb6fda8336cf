#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

// Tests that talk to D-Bus services (a Secret Service, a notification server) run only inside the
// private session that tests/support/with-test-session.sh makes (ctest runs them that way), so they
// can never reach the keyring or the desktop of the person running them.
#define REQUIRE_PRIVATE_SESSION()                                                                              \
    do {                                                                                                       \
        if (qEnvironmentVariable("VARNEL_TEST_PRIVATE_SESSION") != QLatin1String("1"))                         \
            GTEST_SKIP() << "needs the private D-Bus session of with-test-session.sh (run through ctest)";     \
    } while (false)

#define REQUIRE_PRIVATE_SECRET_SERVICE()                                                                       \
    do {                                                                                                       \
        if (qEnvironmentVariable("VARNEL_TEST_PRIVATE_SESSION") != QLatin1String("1")                          \
            || qEnvironmentVariable("VARNEL_TEST_SECRET_SERVICE") != QLatin1String("1"))                       \
            GTEST_SKIP() << "needs the private Secret Service of with-test-session.sh (run through ctest)";    \
    } while (false)

#define REQUIRE_PRIVATE_SESSION_WITHOUT_SECRET_SERVICE()                                                       \
    do {                                                                                                       \
        if (qEnvironmentVariable("VARNEL_TEST_PRIVATE_SESSION") != QLatin1String("1")                          \
            || qEnvironmentVariable("VARNEL_TEST_SECRET_SERVICE") != QLatin1String("0"))                       \
            GTEST_SKIP() << "needs with-test-session.sh --no-secret-service (run through ctest)";              \
    } while (false)
