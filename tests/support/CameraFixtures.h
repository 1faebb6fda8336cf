#pragma once

#include <QString>

namespace varnel::test {

// The folder of real camera files (raw/, jpeg/, xmp/): $VARNEL_CAMERA_FIXTURES, else the shared
// collection beside the project's checkout. Tests that use it skip when it is absent.
QString cameraFixtures();
// True when the folder's `sub` folder exists.
bool hasCameraFixtures(const QString &sub);

} // namespace varnel::test
