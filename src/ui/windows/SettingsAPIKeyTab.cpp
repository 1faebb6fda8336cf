/*
 * Builds the settings page for the OpenAI key and the Photo Mechanic auto-launch switch, and keeps
 * its controls in step with the settings store. The constructor lays out the widgets and wires
 * them. Save, Return in the key field, and Clear hand the work to the owning view through
 * startLater, while the Save button's enabled state follows only the field's text. refresh() reads
 * the cached key and the launch flag from the view's settings and shows either the controls for a
 * stored key or those for a missing one. A user's flip of the switch goes to
 * launchWithPhotoMechanicToggled, which writes the store, logs the change and posts a
 * notification.
 */
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "stores/SettingsStore.h"
#include "ui/shared/InfoPopover.h"
#include "ui/shared/LinkButton.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/Switch.h"
#include "ui/shared/UrlOpener.h"
#include "ui/windows/SettingsPage.h"
#include "ui/windows/SettingsTabs.h"
#include "ui/windows/SettingsView.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace varnel::ui {
namespace {

// Component tag passed to logLine for every log line this tab writes.
constexpr QStringView kComponent = u"SettingsView";

// Spells a flag as a word for the toggle log line, so it reads "from false to true" rather than as
// numbers.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Lays out the key section (heading, note, status row with its info popover, field with Save and
// Clear, link) and the integrations section, then connects the signals. Which of the note, status
// text, Clear and link are visible is left to refresh(), so the tab shows its real state only
// after that has run.
SettingsAPIKeyTab::SettingsAPIKeyTab(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
{
    using namespace settings_page;
    setObjectName(QStringLiteral("apiKeyTab"));
    QVBoxLayout *page = column(this, 20);

    // The OpenAI API key.
    auto *keySection = new QVBoxLayout();
    keySection->setSpacing(12);
    page->addLayout(keySection);
    keySection->addWidget(label(QStringLiteral("OpenAI API Key"), TextStyle::headline, this));
    // Kept as a member so refresh() can hide the prompt once a key is stored.
    m_note = label(QStringLiteral("Enter your OpenAI API key to continue processing images"), TextStyle::caption, this,
                   QStringLiteral("apiKeyNote"), true);
    keySection->addWidget(m_note);

    auto *statusRow = new QHBoxLayout();
    // Starts empty; refresh() fills in the text and picks its colour.
    m_status = label(QString(), TextStyle::subheadline, this, QStringLiteral("apiKeyStatus"));
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    auto *popover = new InfoPopover(QStringLiteral("API Key Information"), 320, this);
    popover->setObjectName(QStringLiteral("apiKeyInfoPopover"));
    popover->addText(QStringLiteral("To use Varnel Captions, you need your own OpenAI API key:"));
    popover->addDivider();
    // Only the host part of apiKeysPage goes into the sentence, not the full URL with its path.
    popover->addText(QStringLiteral("1. Create an OpenAI account at ") + QUrl(apiKeysPage).host(), TextStyle::caption);
    popover->addText(QStringLiteral("2. Generate an API key"), TextStyle::caption);
    popover->addText(QStringLiteral("3. Enter your key below"), TextStyle::caption);
    popover->addDivider();
    popover->addText(QStringLiteral("You pay OpenAI directly for usage (typically $0.01-0.05 per image)."),
                     TextStyle::caption, true);
    // The button opens and closes the popover and is tied to the view's showingAPIKeyInfo state.
    auto *info = new InfoButton(popover, view.showingAPIKeyInfo, this);
    info->setObjectName(QStringLiteral("apiKeyInfoButton"));
    statusRow->addWidget(info);
    keySection->addLayout(statusRow);

    auto *entry = new QVBoxLayout();
    entry->setSpacing(8);
    auto *fieldRow = new QHBoxLayout();
    m_keyField = new QLineEdit(this);
    m_keyField->setObjectName(QStringLiteral("apiKeyField"));
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(QStringLiteral("Enter your OpenAI API key..."));
    m_keyField->setMinimumWidth(300);
    m_keyField->setAccessibleName(QStringLiteral("OpenAI API Key"));
    fieldRow->addWidget(m_keyField, 1);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("save"));
    fieldRow->addWidget(m_save);
    m_clear = new QPushButton(QStringLiteral("Clear API Key"), this);
    m_clear->setObjectName(QStringLiteral("clearApiKey"));
    fieldRow->addWidget(m_clear);
    entry->addLayout(fieldRow);
    m_getKey = new LinkButton(QStringLiteral("Get an API Key"), this);
    m_getKey->setObjectName(QStringLiteral("getAnApiKey"));
    applyTextStyle(*m_getKey, TextStyle::caption);
    entry->addWidget(m_getKey);
    keySection->addLayout(entry);

    page->addWidget(divider(this));

    // Photo Mechanic.
    auto *integrations = new QVBoxLayout();
    integrations->setSpacing(12);
    page->addLayout(integrations);
    integrations->addWidget(label(QStringLiteral("Integrations"), TextStyle::headline, this));
    auto *switchRow = new OptionRow(QStringLiteral("Auto-Launch with Photo Mechanic"), this);
    // Keeps the row's own switch, so refresh() can set it and its toggles can be connected below.
    m_photoMechanic = &switchRow->toggle();
    integrations->addWidget(switchRow);
    integrations->addWidget(paragraph(QStringLiteral("Automatically launch Varnel Captions when Photo Mechanic opens."),
                                      TextStyle::caption, this, true));
    page->addStretch(1);

    // The field is the view's own state: the Save button follows it, not a store.
    connect(m_keyField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_save->setEnabled(!text.isEmpty()); });
    // The field starts empty and textChanged has not fired yet, so without this Save would be
    // enabled with nothing to save.
    m_save->setEnabled(false);
    // The Save button and Return in the field share one handler, so both routes save in the same
    // way through the view.
    auto save = [this] { startLater(this, [this] { return m_view.saveAPIKey(); }); };
    connect(m_save, &QPushButton::clicked, this, save);
    connect(m_keyField, &QLineEdit::returnPressed, this, save);
    connect(m_clear, &QPushButton::clicked, this,
            [this] { startLater(this, [this] { return m_view.clearAPIKey(); }); });
    // The link takes no part in the store; it only opens the key page in the current URL opener.
    connect(m_getKey, &LinkButton::clicked, this, [] { UrlOpener::current().open(QUrl(apiKeysPage)); });
    // Refreshes set the switch with its signals blocked, so only the user's change gets here.
    connect(m_photoMechanic, &Switch::toggled, this, &SettingsAPIKeyTab::launchWithPhotoMechanicToggled);
}

// The field's current text, which may not have been saved yet.
QString SettingsAPIKeyTab::keyText() const
{
    return m_keyField->text();
}

// When the text really changes, the textChanged connection updates the Save button as it does for
// typing.
void SettingsAPIKeyTab::setKeyText(const QString &text)
{
    setTextIfChanged(*m_keyField, text);
}

void SettingsAPIKeyTab::focusKeyField()
{
    // Gives focus without a mouse or tab reason, so the field can be focused from code.
    m_keyField->setFocus(Qt::OtherFocusReason);
}

// A non-empty cached key shows the green "Using Personal API Key" status and the Clear button. An
// empty one shows the prompt, the orange "No API Key Set" status and the Get link. The switch is
// set quietly, so this does not call launchWithPhotoMechanicToggled.
void SettingsAPIKeyTab::refresh()
{
    const SettingsStore &settings = m_view.settings();
    // Not trimmed: a key of blanks counts as stored.
    const bool stored = !settings.cachedOpenAIAPIKey().isEmpty();
    setShown(*m_note, !stored);
    setTextIfChanged(*m_status, stored ? QStringLiteral("Using Personal API Key") : QStringLiteral("No API Key Set"));
    setForeground(*m_status, stored ? kGreen : kWarningOrange);
    setShown(*m_clear, stored);
    setShown(*m_getKey, !stored);
    setCheckedQuietly(*m_photoMechanic, settings.launchWithPhotoMechanic());
}

// The early return makes a toggle to the stored value a no-op, with no log line and no
// notification. The store is written before the notification is posted, so listeners read the new
// value.
void SettingsAPIKeyTab::launchWithPhotoMechanicToggled(bool checked)
{
    SettingsStore &settings = m_view.settings();
    const bool old = settings.launchWithPhotoMechanic();
    if (old == checked)
        return;
    settings.setLaunchWithPhotoMechanic(checked);
    logLine(kComponent, QStringLiteral("Toggle changed from %1 to %2").arg(boolText(old), boolText(checked)));
    NotificationCenter::defaultCenter().post(notifications::photoMechanicSettingChanged);
    logLine(kComponent, QStringLiteral("Posted PhotoMechanicSettingChanged notification"));
}

} // namespace varnel::ui
