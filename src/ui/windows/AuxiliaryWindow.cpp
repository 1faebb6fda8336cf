/*
 * Describes each auxiliary window as a WindowLook and builds the window from it. The constructor
 * fits the look to its screen's room through fittedLook and roomOnScreen, applies the title, the
 * placeholder and the sizing rule, takes the given commands' shortcuts and centres the window.
 * setContent later swaps the placeholder for the real content.
 */
#include "ui/windows/AuxiliaryWindow.h"

#include "ui/windows/WindowPlacement.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

// A title bar and the borders as desktops draw them, with some to spare.
constexpr QSize kFrameAllowance(16, 48);

} // namespace

WindowLook fittedLook(WindowLook look, const QSize &room)
{
    // boundedTo takes the smaller value in each dimension: 900 × 820 in a room of 1264 × 752
    // becomes 900 × 752.
    look.size = look.size.boundedTo(room);
    if (look.minimumSize)
        look.minimumSize = look.minimumSize->boundedTo(room);
    return look;
}

QSize roomOnScreen(const QScreen &screen)
{
    // With 1280 × 800 available the room is 1264 × 752, and even a very small screen yields at
    // least 1 × 1.
    return (screen.availableGeometry().size() - kFrameAllowance).expandedTo(QSize(1, 1));
}

WindowLook onboardingLook()
{
    // Its steps lead somewhere: a stray Escape does not end them.
    return {QStringLiteral("Welcome to Varnel Captions"),
            QSize(600, 500),
            std::nullopt,
            false,
            QStringLiteral("Onboarding"),
            false};
}

WindowLook aboutLook()
{
    // Not resizable, so the window is fixed at 400 × 450, or less on a small screen.
    return {QStringLiteral("About Varnel Captions"), QSize(400, 450), std::nullopt, false, QStringLiteral("About")};
}

WindowLook helpLook()
{
    return {QStringLiteral("Help - IPTC Preset Guide"), QSize(900, 820), QSize(900, 720), true,
            QStringLiteral("IPTC Preset Guide")};
}

WindowLook settingsLook()
{
    return {QStringLiteral("Settings"), QSize(550, 575), QSize(500, 400), true, QStringLiteral("Settings")};
}

WindowLook analyticsLook()
{
    return {QStringLiteral("Analytics Dashboard"), QSize(800, 700), QSize(700, 600), true,
            QStringLiteral("Analytics Dashboard")};
}

AuxiliaryWindow::AuxiliaryWindow(const WindowLook &wanted, const QList<QAction *> &commands, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // With neither a screen of its own nor a primary screen, the look is used unfitted.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const WindowLook look = screen ? fittedLook(wanted, roomOnScreen(*screen)) : wanted;
    setWindowTitle(look.title);
    auto *layout = new QVBoxLayout(this);
    auto *placeholder = new QLabel(look.placeholder, this);
    placeholder->setObjectName(QStringLiteral("placeholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder);

    if (look.resizable) {
        resize(look.size);
        if (look.minimumSize)
            setMinimumSize(*look.minimumSize);
    } else {
        setFixedSize(look.size);
    }
    // Adding the commands lets their shortcuts fire while this window is active.
    addActions(commands);
    addCloseShortcuts(*this, look.escapeCloses);
    centreOnScreen(*this);
}

void AuxiliaryWindow::setContent(QWidget *content)
{
    // Only a direct child named placeholder is deleted, so a second call finds none and deletes
    // nothing.
    delete findChild<QLabel *>(QStringLiteral("placeholder"), Qt::FindDirectChildrenOnly);
    layout()->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    layout()->addWidget(content);
}

} // namespace varnel::ui
