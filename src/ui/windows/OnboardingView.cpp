/*
 * Builds the onboarding window's content and walks the user through the fixed list of steps from
 * onboardingSteps. The constructor lays out a header picture, a text area, the Back and forward
 * buttons and one dot per step, then calls refresh(false) so the first step appears without
 * animation. nextStep and previousStep only move m_currentStep and call refresh(true), which
 * rewrites the texts, shows or hides widgets for that step and sends each dot towards the accent
 * colour or faded gray. Pressing forward on the last step stores completedKey in the defaults,
 * hides the window and posts the notification that shows the main window.
 */
#include "ui/windows/OnboardingView.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/shared/Binding.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/TextStyles.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace varnel::ui {
namespace {

// Header sizes: the app icon's square side and corner radius, and the smaller square used for a
// step's symbol when no app icon is found.
constexpr int kIconSide = 120;
constexpr int kIconRadius = 20;
constexpr int kSymbolSide = 80;
// Shared by OnboardingDot for its fixed size and the length of its colour animation.
constexpr int kDotSide = 8;
constexpr int kDotDurationMs = 300;

// Makes a word-wrapped, horizontally centred label owned by parent; plain text format keeps step
// texts from being read as rich text.
QLabel *wrappedLabel(const QString &name, TextStyle style, bool bold, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    applyTextStyle(*label, style, bold);
    return label;
}

} // namespace

// Each entry is title, description, second description (empty braces for none), symbol name and
// symbol colour. The list order is the step order, and its size sets both lastStep() and the
// number of dots; only the last entry has a second description.
QList<OnboardingStep> onboardingSteps()
{
    return {
        {QStringLiteral("Welcome to Varnel Captions"),
         QStringLiteral("Varnel automatically generates captions for your sports photos using AI, saving you hours on "
                        "captioning and helping you deliver on deadline."),
         {},
         QStringLiteral("camera.fill"),
         kBlue},
        {QStringLiteral("Step 1:\nSelect Your Watch Folder"),
         QStringLiteral("Choose the folder you want to monitor for new images. Varnel will automatically caption new "
                        "images as they're ingested."),
         {},
         QStringLiteral("folder.fill"),
         kGreen},
        {QStringLiteral("Step 2:\nLoad Your Code Replacements File"),
         QStringLiteral("Load your Photo Mechanic Code Replacements file so AI can identify players by their jersey "
                        "numbers."),
         {},
         QStringLiteral("list.number"),
         kOrange},
        {QStringLiteral("Step 3:\nChoose Your Caption Style"),
         QStringLiteral("Select your preferred caption format: AP, Getty, Imagn, or Simple."),
         {},
         QStringLiteral("text.alignleft"),
         kBlue},
        {QStringLiteral("Want Better Captions?\nTry Advanced Options"),
         QStringLiteral("Set team jersey colors or the sport you're shooting to help AI better identify players and "
                        "generate more accurate captions."),
         {},
         QStringLiteral("sportscourt.fill"),
         kPurple},
        {QStringLiteral("Need Remote Access?\nTry FTP Mode"),
         QStringLiteral("Switch to FTP mode to automatically download and caption images from a remote server. "
                        "Perfect for working with images uploaded by other photographers, remotes, or wireless "
                        "hotspot tethering for in-game transmission."),
         {},
         QStringLiteral("network"),
         kCyan},
        {QStringLiteral("For Best Results:\nInclude IPTC Metadata"),
         QStringLiteral("Include date, city, state, venue, event name, and copyright in your Photo Mechanic IPTC "
                        "preset. Varnel uses this info to create contextually accurate captions with proper dates "
                        "and locations."),
         QStringLiteral("The more complete your metadata, the better your captions will be."),
         QStringLiteral("list.bullet.rectangle"), kBlue},
    };
}

// Current and target colours start equal, so a first setTarget with that same colour does nothing.
// Mouse events pass through the dot.
OnboardingDot::OnboardingDot(const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_target(color)
    , m_animation(new QVariantAnimation(this))
{
    setFixedSize(kDotSide, kDotSide);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // In place of a spring: a short ease that settles without overshooting.
    m_animation->setDuration(kDotDurationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each interpolated value becomes the painted colour, with a repaint per step of the
    // animation.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_color = value.value<QColor>();
        update();
    });
}

// An unchanged target returns early, so repeated refreshes never restart a glide already under
// way. A new target stops any running animation first, and the animated path starts from m_color,
// the colour shown right now: if Back is pressed halfway through a gray-to-accent glide, the dot
// glides back from that halfway colour instead of jumping.
void OnboardingDot::setTarget(const QColor &color, bool animated)
{
    if (color == m_target)
        return;
    m_target = color;
    m_animation->stop();
    if (!animated) {
        m_color = color;
        update();
        return;
    }
    m_animation->setStartValue(m_color);
    m_animation->setEndValue(color);
    m_animation->start();
}

// Fills the whole widget with an antialiased circle in the current colour, without an outline.
void OnboardingDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

// m_steps is filled in the initializer list, before the body, so lastStep() is valid for the dot
// loop below.
OnboardingView::OnboardingView(UserDefaults &defaults, ImageLookup images, QWidget *parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_images(std::move(images))
    , m_steps(onboardingSteps())
{
    setObjectName(QStringLiteral("onboardingView"));
    // Paints an opaque window-coloured background behind the content.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addSpacing(40);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_header, 0, Qt::AlignHCenter);
    layout->addSpacing(30);

    // At least 180 high, the texts centred in it; it grows only for texts that would not fit
    // (never at the window's sizes and fonts, see the tests) rather than clip them.
    m_textArea = new QWidget(this);
    m_textArea->setObjectName(QStringLiteral("textArea"));
    // The minimum height set here is the floor; the stretches above and below the texts centre
    // them within it.
    m_textArea->setMinimumHeight(textAreaHeight);
    auto *text = new QVBoxLayout(m_textArea);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(20);
    text->addStretch(1);
    m_title = wrappedLabel(QStringLiteral("title"), TextStyle::title, true, m_textArea);
    text->addWidget(m_title);
    auto *descriptions = new QVBoxLayout();
    descriptions->setContentsMargins(40, 0, 40, 0);
    descriptions->setSpacing(8);
    m_description = wrappedLabel(QStringLiteral("description"), TextStyle::body, false, m_textArea);
    // The first description is drawn in the secondary colour, the bold second one in the primary
    // text colour.
    setForeground(*m_description, secondaryColor(palette()));
    descriptions->addWidget(m_description);
    m_description2 = wrappedLabel(QStringLiteral("description2"), TextStyle::body, true, m_textArea);
    setForeground(*m_description2, primaryTextColor(palette()));
    descriptions->addWidget(m_description2);
    text->addLayout(descriptions);
    m_helpButton = new QPushButton(QStringLiteral("View the Help Guide"), m_textArea);
    m_helpButton->setObjectName(QStringLiteral("viewTheHelpGuide"));
    // Only the forward button is marked default; the help and Back buttons are kept from becoming
    // it.
    m_helpButton->setAutoDefault(false);
    // The help guide is not opened here; the notification is posted and whatever listens for it
    // shows the help window.
    connect(m_helpButton, &QPushButton::clicked, this,
            [] { NotificationCenter::defaultCenter().post(notifications::showHelpWindow); });
    text->addWidget(m_helpButton, 0, Qt::AlignHCenter);
    text->addStretch(1);
    layout->addWidget(m_textArea);

    // This stretch pushes the buttons and dots to the bottom of the view.
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(30, 0, 30, 0);
    buttons->setSpacing(20);
    m_back = new QPushButton(QStringLiteral("Back"), this);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setAutoDefault(false);
    connect(m_back, &QPushButton::clicked, this, &OnboardingView::previousStep);
    buttons->addWidget(m_back, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    m_forward = new QPushButton(this);
    m_forward->setObjectName(QStringLiteral("forward"));
    m_forward->setDefault(true);
    m_forward->setMinimumHeight(32);
    m_forward->setMinimumWidth(110);
    connect(m_forward, &QPushButton::clicked, this, &OnboardingView::nextStep);
    buttons->addWidget(m_forward, 0, Qt::AlignVCenter);
    layout->addLayout(buttons);
    layout->addSpacing(20);

    auto *dots = new QHBoxLayout();
    dots->setSpacing(8);
    dots->addStretch(1);
    // One dot per step, indices 0 through lastStep() inclusive; all start faded gray and refresh
    // colours the current one.
    for (int i = 0; i <= lastStep(); ++i) {
        auto *dot = new OnboardingDot(withOpacity(kGray, 0.3), this);
        dot->setObjectName(QStringLiteral("dot%1").arg(i));
        m_dots.append(dot);
        dots->addWidget(dot, 0, Qt::AlignVCenter);
    }
    dots->addStretch(1);
    layout->addLayout(dots);
    layout->addSpacing(30);

    // Unanimated, so dot 0 takes the accent colour at once and step 0's texts are in place before
    // the view is shown.
    refresh(false);
}

// Before the last step this only advances; on the last step it finishes instead. m_currentStep is
// not reset, so the view still shows the last step if the window is shown again.
void OnboardingView::nextStep()
{
    if (m_currentStep != lastStep()) {
        ++m_currentStep;
        refresh(true);
        return;
    }
    // The completion flag is stored before the window hides and the main window is asked for.
    m_defaults.setBool(completedKey, true);
    // The shell keeps the window; it is only hidden, and shows this step when it comes back.
    window()->hide();
    NotificationCenter::defaultCenter().post(notifications::showMainWindow);
}

void OnboardingView::previousStep()
{
    // Nothing happens on step 0, where refresh also hides the Back button.
    if (m_currentStep == 0)
        return;
    --m_currentStep;
    refresh(true);
}

// When the image lookup finds the app icon, every step shows that icon with rounded corners and a
// drop shadow; otherwise the header shows the step's own symbol tinted in its colour. An empty
// lookup function counts as no icon, and the lookup runs on every refresh.
void OnboardingView::updateHeader()
{
    const OnboardingStep &step = m_steps.at(m_currentStep);
    // The device pixel ratio is passed on so the pixmaps are rendered at the screen's density.
    const qreal ratio = devicePixelRatioF();
    const QImage icon = m_images ? m_images(QStringLiteral("AppIcon")) : QImage();
    if (!icon.isNull()) {
        m_header->setPixmap(roundedPicture(icon, kIconSide, kIconRadius, ratio));
        m_header->setFixedSize(kIconSide, kIconSide);
        m_header->setAccessibleName(QStringLiteral("AppIcon"));
        // The shadow is created once and kept on later refreshes instead of being replaced each
        // time.
        if (!m_header->graphicsEffect()) {
            auto *shadow = new QGraphicsDropShadowEffect(m_header);
            shadow->setColor(withOpacity(Qt::black, 0.2));
            shadow->setBlurRadius(10);
            shadow->setOffset(0, 5);
            m_header->setGraphicsEffect(shadow);
        }
    } else {
        // Removes any shadow left from an earlier app-icon header before the symbol is shown.
        m_header->setGraphicsEffect(nullptr);
        m_header->setPixmap(symbolPicture(step.icon, QSize(kSymbolSide, kSymbolSide), step.iconColor, ratio));
        m_header->setFixedSize(kSymbolSide, kSymbolSide);
        m_header->setAccessibleName(step.icon);
    }
}

// Applies the current step to every widget. Step 0 hides Back and shows "Next"; the last step
// shows the help button and "Get Started"; the second description is shown only when it is
// non-empty.
void OnboardingView::refresh(bool animated)
{
    const OnboardingStep &step = m_steps.at(m_currentStep);
    updateHeader();
    setTextIfChanged(*m_title, step.title);
    setTextIfChanged(*m_description, step.description);
    setTextIfChanged(*m_description2, step.description2);
    setShown(*m_description2, !step.description2.isEmpty());
    setShown(*m_helpButton, m_currentStep == lastStep());
    setShown(*m_back, m_currentStep >= 1);
    m_forward->setText(m_currentStep == lastStep() ? QStringLiteral("Get Started") : QStringLiteral("Next"));
    // Dot i takes the palette's accent colour when i is the current step and faded gray otherwise;
    // animated decides whether each dot glides or switches at once.
    for (int i = 0; i < m_dots.size(); ++i)
        m_dots[i]->setTarget(i == m_currentStep ? accentColor(palette()) : withOpacity(kGray, 0.3), animated);
}

} // namespace varnel::ui
