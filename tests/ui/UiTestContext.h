#pragma once

#include "app/ApplicationContext.h"
#include "platform/DesktopNotifications.h"
#include "platform/InstallationConfig.h"
#include "platform/MemorySecretStore.h"

#include <QDBusConnection>

#include <memory>

namespace varnel::test {

// The program's stores and services as the windows are given them, on the caller's temporary
// XDG folders, with secrets in memory and no notification bus; `selection` scripts the road of
// the user's selections.
inline std::unique_ptr<ApplicationContext> makeUiTestContext(std::shared_ptr<SecretStore> secrets = nullptr,
                                                             SelectionEngine *selection = nullptr)
{
    ApplicationContext::Options options;
    options.selection = selection;
    options.installation = InstallationConfig();
    options.secrets = secrets ? std::move(secrets) : std::make_shared<MemorySecretStore>();
    options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")));
    return std::make_unique<ApplicationContext>(std::move(options));
}

} // namespace varnel::test
