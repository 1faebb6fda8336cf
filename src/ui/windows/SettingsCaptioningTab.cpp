/*
 * Builds the captioning settings page: a segmented control for the caption style, a combo box for
 * the fallback behavior, a switch for appending the credit, and a rights-fallback field with a
 * checkmark, each explained by an info popover. Every control writes straight into the view's
 * SettingsStore as the user changes it. The index-based controls map positions through kStyles and
 * kFallbacks, so those arrays must list values in the same order as the controls' items. refresh()
 * maps store values back to positions with indexOf and sets the controls from the store, quietly
 * where a quiet helper is used.
 */
#include "stores/SettingsStore.h"
#include "ui/shared/InfoPopover.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/SegmentedControl.h"
#include "ui/shared/Switch.h"
#include "ui/shared/SymbolIcon.h"
#include "ui/windows/SettingsPage.h"
#include "ui/windows/SettingsTabs.h"
#include "ui/windows/SettingsView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>

#include <array>

namespace varnel::ui {
namespace {

// A segment's index picks its style here, so this order must match the labels AP, Getty, Imagn,
// Simple given to the control; reordering one without the other writes the wrong style.
constexpr std::array kStyles{CaptionStyle::apSports, CaptionStyle::gettySports, CaptionStyle::imagnImages,
                             CaptionStyle::simple};
// In the order of the enumeration's cases.
constexpr std::array kFallbacks{FallbackBehavior::omitCaption, FallbackBehavior::attemptCaption};

// Combo items are added in kFallbacks order, so an item's index is its position in that array:
// index 0 is "Leave Caption Field Blank" and index 1 is "Attempt to Write a Caption".
QString fallbackText(FallbackBehavior behavior)
{
    switch (behavior) {
    case FallbackBehavior::omitCaption:
        return QStringLiteral("Leave Caption Field Blank");
    case FallbackBehavior::attemptCaption:
        return QStringLiteral("Attempt to Write a Caption");
    }
    // Every case returns, so control only reaches here for a value outside the enumeration's
    // cases.
    Q_UNREACHABLE();
}

// Linear search for a value's position: for example, indexOf(kStyles, CaptionStyle::imagnImages)
// is 2. A value not in the array gives -1, which refresh() passes on unchanged as the control's
// index.
template <typename T, std::size_t N>
int indexOf(const std::array<T, N> &values, T value)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (values[i] == value)
            return int(i);
    }
    return -1;
}

// A bold subheadline whose top margin sets it apart from the previous group; the popovers use 4
// for the first heading and 8 for later ones.
void addHeading(InfoPopover &popover, const QString &text, int extraSpace)
{
    QLabel *heading = popover.addText(text, TextStyle::subheadline);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setContentsMargins(0, extraSpace, 0, 0);
}

// Bullets are plain text lines prefixed with a bullet character and a space.
void addBullet(InfoPopover &popover, const QString &text)
{
    popover.addText(QStringLiteral("\u2022 ") + text);
}

} // namespace

// Builds the four option groups top to bottom and then connects each control to its setter on the
// view's store. The controls are not filled from the store here; refresh() does that.
SettingsCaptioningTab::SettingsCaptioningTab(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
{
    using namespace settings_page;
    setObjectName(QStringLiteral("captioningTab"));
    QVBoxLayout *page = column(this, 12);
    page->addWidget(label(QStringLiteral("Captioning"), TextStyle::headline, this));

    auto *styleGroup = new QVBoxLayout();
    styleGroup->setSpacing(6);
    styleGroup->addWidget(label(QStringLiteral("Caption Style:"), TextStyle::body, this));
    m_style = new SegmentedControl({QStringLiteral("AP"), QStringLiteral("Getty"), QStringLiteral("Imagn"),
                                    QStringLiteral("Simple")},
                                   this);
    m_style->setObjectName(QStringLiteral("captionStyle"));
    styleGroup->addWidget(m_style, 0, Qt::AlignLeft);
    page->addLayout(styleGroup);

    auto *fallbackRow = new QHBoxLayout();
    fallbackRow->setSpacing(0);
    fallbackRow->addWidget(label(QStringLiteral("Fallback Behavior:"), TextStyle::body, this));
    m_fallback = new QComboBox(this);
    m_fallback->setObjectName(QStringLiteral("fallbackBehavior"));
    m_fallback->setAccessibleName(QStringLiteral("Fallback Behavior"));
    // A fixed width keeps the menu from resizing when the longer item is selected.
    m_fallback->setFixedWidth(fallbackMenuWidth);
    for (FallbackBehavior behavior : kFallbacks)
        m_fallback->addItem(fallbackText(behavior));
    fallbackRow->addWidget(m_fallback);
    fallbackRow->addStretch(1);
    auto *fallbackPopover = new InfoPopover(QStringLiteral("Fallback Behavior"), 360, this);
    fallbackPopover->setObjectName(QStringLiteral("fallbackInfoPopover"));
    addHeading(*fallbackPopover, QStringLiteral("Leave Caption Field Blank:"), 4);
    addBullet(*fallbackPopover,
              QStringLiteral(
                  "If the AI cannot confidently identify the subject or action, it returns an empty caption"));
    addBullet(*fallbackPopover,
              QStringLiteral("Only provides a caption when it can clearly describe what's happening"));
    addBullet(*fallbackPopover, QStringLiteral("Best for strict workflows where blank is better than uncertain"));
    addHeading(*fallbackPopover, QStringLiteral("Attempt to Write a Caption:"), 8);
    addBullet(*fallbackPopover,
              QStringLiteral("Always attempts to write a descriptive caption, even without player identification"));
    addBullet(*fallbackPopover, QStringLiteral("Focuses on action, context, and subjects visible"));
    addBullet(*fallbackPopover, QStringLiteral("Best for workflows where some caption is better than none"));
    auto *fallbackInfo = new InfoButton(fallbackPopover, view.showFallbackInfo, this);
    fallbackInfo->setObjectName(QStringLiteral("fallbackInfoButton"));
    fallbackRow->addWidget(fallbackInfo);
    page->addLayout(fallbackRow);

    auto *appendRow = new OptionRow(QStringLiteral("Append Credit to Caption"), this);
    m_appendCredit = &appendRow->toggle();
    auto *appendPopover = new InfoPopover(QStringLiteral("Append Credit to Caption"), 360, this);
    appendPopover->setObjectName(QStringLiteral("appendCreditInfoPopover"));
    addHeading(*appendPopover, QStringLiteral("When Enabled:"), 4);
    addBullet(*appendPopover, QStringLiteral("The copyright/credit (from IPTC Rights field or fallback above) will be "
                                             "appended to the end of each caption"));
    addBullet(*appendPopover, QStringLiteral("Example: \"Player shoots the ball. Photo by Jane Doe\""));
    addHeading(*appendPopover, QStringLiteral("When Disabled:"), 8);
    addBullet(*appendPopover, QStringLiteral("The copyright remains in the IPTC Rights field only"));
    addBullet(*appendPopover, QStringLiteral("It will NOT be added to the caption text"));
    addBullet(*appendPopover, QStringLiteral("Useful when your workflow adds credits separately"));
    // Parented to the option row and placed at its trailing edge, after the switch.
    auto *appendInfo = new InfoButton(appendPopover, view.showAppendCreditInfo, appendRow);
    appendInfo->setObjectName(QStringLiteral("appendCreditInfoButton"));
    appendRow->addTrailing(appendInfo);
    page->addWidget(appendRow);

    auto *rightsGroup = new QVBoxLayout();
    rightsGroup->setSpacing(6);
    auto *rightsTitleRow = new QHBoxLayout();
    rightsTitleRow->addWidget(label(QStringLiteral("Default Rights Fallback (optional)"), TextStyle::body, this));
    rightsTitleRow->addStretch(1);
    auto *rightsPopover = new InfoPopover(QStringLiteral("Default Rights Fallback"), 360, this);
    rightsPopover->setObjectName(QStringLiteral("rightsFallbackInfoPopover"));
    // These two paragraphs carry their own top margins of 4 and 8, spaced like the headings in the
    // other popovers.
    rightsPopover
        ->addText(QStringLiteral("Used only when the XMP Rights field is empty. The exact text entered here will "
                                 "be appended to captions as the credit line."))
        ->setContentsMargins(0, 4, 0, 0);
    rightsPopover
        ->addText(QStringLiteral("If left blank, no fallback credit will be added when the Rights field is empty."))
        ->setContentsMargins(0, 8, 0, 0);
    auto *rightsInfo = new InfoButton(rightsPopover, view.showRightsFallbackInfo, this);
    rightsInfo->setObjectName(QStringLiteral("rightsFallbackInfoButton"));
    rightsTitleRow->addWidget(rightsInfo);
    rightsGroup->addLayout(rightsTitleRow);
    auto *rightsRow = new QHBoxLayout();
    m_rights = new QLineEdit(this);
    m_rights->setObjectName(QStringLiteral("defaultRightsFallback"));
    m_rights->setAccessibleName(QStringLiteral("Default Rights Fallback"));
    m_rights->setPlaceholderText(QStringLiteral("e.g., AP Photo/Jane Doe"));
    m_rights->setMinimumWidth(rightsFieldMinimumWidth);
    rightsRow->addWidget(m_rights, 1);
    m_rightsCheck = new QLabel(this);
    m_rightsCheck->setObjectName(QStringLiteral("rightsFallbackCheck"));
    m_rightsCheck->setAccessibleName(QStringLiteral("checkmark.circle.fill"));
    // The checkmark is two thirds of the field's preferred height, using integer division: a
    // height hint of 30 gives a 20 by 20 icon.
    const int size = m_rights->sizeHint().height() * 2 / 3;
    m_rightsCheck->setPixmap(symbolIcon(QStringLiteral("checkmark.circle.fill"), kGreen).pixmap(size, size));
    rightsRow->addWidget(m_rightsCheck);
    rightsGroup->addLayout(rightsRow);
    page->addLayout(rightsGroup);
    page->addStretch(1);

    // The lambdas capture the store by reference, so the store must outlive these connections.
    SettingsStore &settings = view.settings();
    connect(m_style, &SegmentedControl::activated, this, [&settings](int index) {
        // The bounds check drops any index outside the arrays, and the store is written only when
        // the value differs, so choosing the current segment again writes nothing.
        if (index >= 0 && index < int(kStyles.size()) && settings.captionStyle() != kStyles[index])
            settings.setCaptionStyle(kStyles[index]);
    });
    // Same guard as for the style, indexed into kFallbacks.
    connect(m_fallback, &QComboBox::activated, this, [&settings](int index) {
        if (index >= 0 && index < int(kFallbacks.size()) && settings.fallbackBehavior() != kFallbacks[index])
            settings.setFallbackBehavior(kFallbacks[index]);
    });
    // Writes only on a real change, so setting the switch to the stored value changes nothing in
    // the store.
    connect(m_appendCredit, &Switch::toggled, this, [&settings](bool checked) {
        if (settings.appendCreditToCaption() != checked)
            settings.setAppendCreditToCaption(checked);
    });
    // Every keystroke, untrimmed.
    connect(m_rights, &QLineEdit::textChanged, this,
            [&settings](const QString &text) { settings.setDefaultRightsFallback(text); });
}

// Copies every store value into its control. The fallback menu and the switch are set quietly so
// their handlers do not write back, and the rights field is only touched when its text differs.
void SettingsCaptioningTab::refresh()
{
    const SettingsStore &settings = m_view.settings();
    m_style->setCurrentIndex(indexOf(kStyles, settings.captionStyle()));
    setCurrentIndexQuietly(*m_fallback, indexOf(kFallbacks, settings.fallbackBehavior()));
    setCheckedQuietly(*m_appendCredit, settings.appendCreditToCaption());
    setTextIfChanged(*m_rights, settings.defaultRightsFallback());
    // Trimmed here but not when stored: a rights value of only blanks is saved as typed yet shows
    // no checkmark.
    setShown(*m_rightsCheck, !settings.defaultRightsFallback().trimmed().isEmpty());
}

} // namespace varnel::ui
