#include "app/PhotoMechanicWatch.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

// The name first, then the command line in place of an application identifier; all of it
// case-sensitive.
TEST(PhotoMechanicWatch, RecognisesPhotoMechanic)
{
    const struct {
        QString name;
        QString commandLine;
        bool recognised;
    } rows[] = {
        {"Photo Mechanic 6", "/opt/Photo Mechanic 6", true},
        {"PhotoMechanic6.exe", "C:\\Program Files\\PM\\PhotoMechanic6.exe", true},
        {"wine64-preloader", "C:\\Program Files\\PM\\PhotoMechanic6.exe", true},
        {"java", "java -cp com.camerabits.browser", true},
        {"photo mechanic 6", "/tmp/photo mechanic 6 30", false},
        {"Photo", "Mechanic", false},
        {"java", "java -cp com.CameraBits.browser", false},
        {"", "", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name.toStdString() + " / " + row.commandLine.toStdString());
        EXPECT_EQ(isPhotoMechanic({1, row.name, row.commandLine}), row.recognised);
    }
}

} // namespace
} // namespace varnel
