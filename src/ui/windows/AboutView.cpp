/*
 * Builds the About window's centred column from top to bottom in the constructor, with stretches
 * above and below that centre it vertically. The picture comes from Options.images, with the
 * camera symbol as fallback. The version line appears only when Options carries a version. The
 * buttons call static openers that load the installation configuration and check for an http or
 * https address with a host. Only then do they hand the address to UrlOpener::current(); every
 * failure is logged.
 */
#include "ui/windows/AboutView.h"

#include "platform/AppIdentity.h"
#include "platform/InstallationConfig.h"
#include "platform/Log.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/TextStyles.h"
#include "ui/shared/UrlOpener.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel::ui {
namespace {

void openPage(const QUrl &url, const QString &which, const QString &name)
{
    // A URL needs a valid form, a host and an http or https scheme to pass: a file URL fails, and
    // so does a bare host name without a scheme, which QUrl reads as a path with no host.
    const bool web = url.isValid() && !url.host().isEmpty()
                     && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    if (!web) {
        logLine(QStringLiteral("AboutView"),
                QStringLiteral("No %1 page address is configured (%2); nothing opened").arg(which, name));
        return;
    }
    if (!UrlOpener::current().open(url))
        logLine(QStringLiteral("AboutView"), QStringLiteral("The desktop could not open the %1 page").arg(which));
}

QLabel *centredLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    // Plain text keeps markup-like characters in the text literal.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

std::optional<QString> applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // An empty version means no version line.
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

AboutView::AboutView(QWidget *parent)
    : AboutView(Options(), parent)
{
}

AboutView::AboutView(Options options, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("aboutView"));
    setMinimumSize(400, 450);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // This stretch and the one at the end share the spare height equally, centring the column.
    layout->addStretch(1);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setAlignment(Qt::AlignCenter);
    const qreal ratio = devicePixelRatioF();
    const QImage picture = options.images ? options.images(QStringLiteral("AppIcon")) : QImage();
    // Recorded for showsApplicationIcon, which tells which picture the view chose.
    m_showsApplicationIcon = !picture.isNull();
    if (m_showsApplicationIcon) {
        icon->setPixmap(roundedPicture(picture, iconSide, iconRadius, ratio));
        icon->setFixedSize(iconSide, iconSide);
        // The accessible name says which picture is shown: "AppIcon" here, "camera.fill" for the
        // fallback.
        icon->setAccessibleName(QStringLiteral("AppIcon"));
    } else {
        icon->setPixmap(symbolPicture(QStringLiteral("camera.fill"), fallbackIconSize, accentColor(palette()), ratio));
        icon->setFixedSize(fallbackIconSize);
        icon->setAccessibleName(QStringLiteral("camera.fill"));
    }
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    QLabel *name = centredLabel(QStringLiteral("productName"), kApplicationName, this);
    QFont nameFont = font();
    // A fixed 22 pixels, unlike the other lines, which follow the application font through
    // TextStyles.
    nameFont.setPixelSize(22);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    layout->addWidget(name);

    if (options.version) {
        QLabel *version = centredLabel(QStringLiteral("versionLine"), QStringLiteral("Version ") + *options.version,
                                       this);
        applyTextStyle(*version, TextStyle::subheadline);
        // Set after the text style; setForeground shades the secondary colour until it reads on
        // the parent's window colour.
        setForeground(*version, secondaryColor(palette()));
        layout->addWidget(version);
    }

    layout->addSpacing(8);
    QLabel *rights = centredLabel(QStringLiteral("rightsNotice"),
                                  rightsHolderLine + QLatin1Char('\n') + rightsReservedLine, this);
    applyTextStyle(*rights, TextStyle::caption);
    setForeground(*rights, secondaryColor(palette()));
    layout->addWidget(rights);
    layout->addSpacing(12);

    QFrame *rule = divider(this);
    rule->setObjectName(QStringLiteral("divider"));
    auto *dividerRow = new QHBoxLayout();
    // These 20-pixel side margins come on top of the column's own, so the rule is narrower than
    // the text above it.
    dividerRow->setContentsMargins(20, 0, 20, 0);
    dividerRow->addWidget(rule);
    layout->addLayout(dividerRow);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addStretch(1);
    auto *learnMore = new QPushButton(QStringLiteral("Learn More"), this);
    learnMore->setObjectName(QStringLiteral("learnMore"));
    // The prominent button of the window: the one Return presses.
    learnMore->setDefault(true);
    // The lambdas capture nothing; each click loads the configuration afresh through the static
    // opener.
    connect(learnMore, &QPushButton::clicked, this, [] { openProductPage(); });
    auto *feedback = new QPushButton(QStringLiteral("Send Feedback"), this);
    feedback->setObjectName(QStringLiteral("sendFeedback"));
    feedback->setFlat(true);
    // With auto-default off, focusing this button does not take Return away from Learn More.
    feedback->setAutoDefault(false);
    // kBlue passes through setForeground, so the link text is shaded until it reads on the window
    // colour.
    setForeground(*feedback, kBlue);
    connect(feedback, &QPushButton::clicked, this, [] { openFeedbackPage(); });
    buttons->addWidget(learnMore, 0, Qt::AlignVCenter);
    buttons->addWidget(feedback, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

void AboutView::openProductPage()
{
    // The parameterless openers load the installation on each call; the other overloads let a
    // caller supply the values.
    openProductPage(InstallationConfig::load());
}

void AboutView::openFeedbackPage()
{
    openFeedbackPage(InstallationConfig::load());
}

void AboutView::openProductPage(const InstallationConfig &installation)
{
    openPage(installation.productPageURL(), QStringLiteral("product"), InstallationConfig::productPageURLName);
}

void AboutView::openFeedbackPage(const InstallationConfig &installation)
{
    openPage(installation.feedbackPageURL(), QStringLiteral("feedback"), InstallationConfig::feedbackPageURLName);
}

} // namespace varnel::ui
