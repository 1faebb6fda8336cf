#include "app/PhotoMechanicWatch.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

// The name first, then the file name of the program it was started as in place of an
// application identifier; all of it case-sensitive. Names in the arguments do not count.
TEST(PhotoMechanicWatch, RecognisesPhotoMechanic)
{
    const struct {
        QString name;
        QString executableName;
        QString commandLine;
        bool recognised;
    } rows[] = {
        {"Photo Mechanic 6", "Photo Mechanic 6", "/opt/Photo Mechanic 6", true},
        {"PhotoMechanic6.", "PhotoMechanic6.exe", "C:\\Program Files\\PM\\PhotoMechanic6.exe", true},
        {"wine64-preloader", "PhotoMechanic6.exe", "C:\\Program Files\\PM\\PhotoMechanic6.exe", true},
        {"pm-launcher", "com.camerabits.pm", "/opt/pm/com.camerabits.pm", true},
        {"java", "java", "java -cp com.camerabits.browser", false},
        {"pgrep", "pgrep", "pgrep -- Photo Mechanic|PhotoMechanic", false},
        {"grep", "grep", "grep launchWithPhotoMechanic settings.conf", false},
        {"vim", "vim", "vim /home/me/Photo Mechanic/notes.txt", false},
        {"photo mechanic 6", "photo mechanic 6", "/tmp/photo mechanic 6 30", false},
        {"Photo", "Mechanic", "Photo Mechanic", false},
        {"", "", "", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name.toStdString() + " / " + row.commandLine.toStdString());
        RunningProcess process;
        process.name = row.name;
        process.executableName = row.executableName;
        process.commandLine = row.commandLine;
        EXPECT_EQ(isPhotoMechanic(process), row.recognised);
    }
}

} // namespace
} // namespace varnel
