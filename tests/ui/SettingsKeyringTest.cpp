/*
 * Runs the settings view's API key section against the desktop keyring through
 * LibsecretSecretStore instead of an in-memory store. One test saves a padded key, reads it back
 * with the secret-tool command as any other Secret Service client would, then confirms a clear
 * removes it; the other runs in a session without a Secret Service and expects a warning and no
 * key. The REQUIRE macros at the top of each test pick which kind of session the test needs.
 */
#include "app/ApplicationContext.h"
#include "platform/LibsecretSecretStore.h"
#include "stores/SettingsStore.h"
#include "support/PrivateSession.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/TextStyles.h"
#include "ui/windows/SettingsView.h"

#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// The API key section over the desktop's own kind of keyring: the private session's Secret
// Service, or none at all.
class SettingsKeyring : public ::testing::Test
{
protected:
    SettingsKeyring()
    {
        ApplicationContext::Options options;
        options.installation = InstallationConfig();
        options.secrets = std::make_shared<LibsecretSecretStore>();
        // A connection name that was never opened, so desktop notifications reach no bus.
        options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")));
        context = std::make_unique<ApplicationContext>(std::move(options));
        // The context is built before the view, which takes pointers into it; the alerts are
        // answered by the scripted presenter.
        view = std::make_unique<ui::SettingsView>(ui::SettingsView::Services{
            &context->settings(), &context->status(), &context->usage(), &context->prompts(), nullptr, &alerts, {}});
        view->resize(550, 575);
        view->show();
    }

    // What another Secret Service client finds under the key's account.
    static QString keyringKey()
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.quorvex.VarnelCaptions"),
                    QStringLiteral("account"), QStringLiteral("OPENAI_API_KEY")});
        EXPECT_TRUE(tool.waitForFinished(10000));
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    QLineEdit *field() const { return view->findChild<QLineEdit *>(QStringLiteral("apiKeyField")); }
    QLabel *status() const { return view->findChild<QLabel *>(QStringLiteral("apiKeyStatus")); }

    test::TempEnvironment env;
    std::unique_ptr<ApplicationContext> context;
    test::ScriptedAlerts alerts;
    std::unique_ptr<ui::SettingsView> view;
};

TEST_F(SettingsKeyring, TheTrimmedKeyGoesToTheKeyringAndAClearTakesItOut)
{
    REQUIRE_PRIVATE_SECRET_SERVICE();
    // Starts from no key, so the status line and the alert come from this save alone.
    context->settings().removeOpenAIAPIKey();
    context->settings().setHasAPIKey(false);

    // Leading space and trailing newline must be trimmed before the keyring write, while the field
    // keeps the raw text.
    field()->setText(QStringLiteral(" sk-test\n"));
    EXPECT_TRUE(test::runCoroutine([&] { return view->saveAPIKey(); }));
    EXPECT_EQ(keyringKey(), "sk-test");
    EXPECT_EQ(field()->text(), " sk-test\n");
    EXPECT_EQ(status()->text(), "Using Personal API Key");
    EXPECT_EQ(status()->palette().color(QPalette::WindowText), ui::textColor(ui::kGreen));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, "API Key Saved");

    // The clear asks first; answering "Clear" picks the button that removes the key from the
    // keyring and empties the field.
    alerts.answer = QStringLiteral("Clear");
    EXPECT_TRUE(test::runCoroutine([&] { return view->clearAPIKey(); }));
    EXPECT_EQ(keyringKey(), "");
    EXPECT_EQ(field()->text(), "");
    EXPECT_EQ(status()->text(), "No API Key Set");
}

TEST_F(SettingsKeyring, WithoutASecretServiceTheKeyIsNotSavedAndSaysSo)
{
    REQUIRE_PRIVATE_SESSION_WITHOUT_SECRET_SERVICE();
    // With nowhere to store the key, the save must raise one warning alert and leave hasAPIKey
    // false.
    field()->setText(QStringLiteral("sk-nowhere"));
    EXPECT_TRUE(test::runCoroutine([&] { return view->saveAPIKey(); }));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, "API Key Not Saved");
    EXPECT_EQ(alerts.shown[0].style, ModalAlert::Style::warning);
    EXPECT_FALSE(context->settings().hasAPIKey());
    EXPECT_EQ(status()->text(), "No API Key Set");
}

} // namespace
} // namespace varnel
