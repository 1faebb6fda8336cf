/*
 * Resolves the camera-file folder from VARNEL_CAMERA_FIXTURES, falling back to a path fixed at
 * build time when the variable is empty, and checks its subfolders.
 */
#include "support/CameraFixtures.h"

#include <QDir>

namespace varnel::test {

QString cameraFixtures()
{
    const QString configured = qEnvironmentVariable("VARNEL_CAMERA_FIXTURES");
    return configured.isEmpty() ? QStringLiteral(VARNEL_DEFAULT_CAMERA_FIXTURES) : configured;
}

bool hasCameraFixtures(const QString &sub)
{
    return QDir(cameraFixtures() + QLatin1Char('/') + sub).exists();
}

} // namespace varnel::test
