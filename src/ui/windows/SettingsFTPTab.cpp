/*
 * Builds the FTP settings page and keeps its fields and the settings store in step in both
 * directions. Host, username and path are written to the store on every change. The port is parsed
 * with the user's locale, and the password is held back by a single-shot timer, so that a burst of
 * keystrokes becomes one store write. refresh() copies the store back into the fields without
 * overwriting a password still waiting to be stored, or a port text that already means the stored
 * port. It also enables Test only when host, username and the typed password are all present, and
 * shows the last connection result. Test and Clear hand off to the view.
 */
#include "stores/SettingsStore.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/SymbolIcon.h"
#include "ui/windows/SettingsPage.h"
#include "ui/windows/SettingsTabs.h"
#include "ui/windows/SettingsView.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

namespace varnel::ui {
namespace {

// The fixed widths line the fields up across rows: Host, Username and Path labels are all 80 wide.
QLabel *fixedLabel(const QString &text, int width, QWidget *parent)
{
    QLabel *label = settings_page::label(text, TextStyle::body, parent);
    label->setFixedWidth(width);
    return label;
}

// A named line edit with placeholder text and no other setup.
QLineEdit *field(const QString &name, const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    return field;
}

} // namespace

// The store reference is taken once from the view and reused by commitPassword, portEdited and
// refresh().
SettingsFTPTab::SettingsFTPTab(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_settings(view.settings())
{
    using namespace settings_page;
    setObjectName(QStringLiteral("ftpTab"));
    QVBoxLayout *page = column(this, 12);
    page->addWidget(label(QStringLiteral("FTP Server Configuration"), TextStyle::headline, this));

    auto *rows = new QVBoxLayout();
    rows->setSpacing(8);
    page->addLayout(rows);

    auto *hostRow = new QHBoxLayout();
    hostRow->addWidget(fixedLabel(QStringLiteral("Host:"), 80, this));
    m_host = field(QStringLiteral("ftpHost"), QStringLiteral("ftp.example.com"), this);
    m_host->setAccessibleName(QStringLiteral("Host"));
    hostRow->addWidget(m_host, 1);
    hostRow->addWidget(fixedLabel(QStringLiteral("Port:"), 40, this));
    m_port = field(QStringLiteral("ftpPort"), QStringLiteral("21"), this);
    m_port->setAccessibleName(QStringLiteral("Port"));
    m_port->setFixedWidth(80);
    hostRow->addWidget(m_port);
    rows->addLayout(hostRow);

    auto *loginRow = new QHBoxLayout();
    loginRow->addWidget(fixedLabel(QStringLiteral("Username:"), 80, this));
    m_username = field(QStringLiteral("ftpUsername"), QStringLiteral("username"), this);
    m_username->setAccessibleName(QStringLiteral("Username"));
    loginRow->addWidget(m_username, 1);
    loginRow->addWidget(fixedLabel(QStringLiteral("Password:"), 70, this));
    m_password = field(QStringLiteral("ftpPassword"), QStringLiteral("password"), this);
    m_password->setAccessibleName(QStringLiteral("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    loginRow->addWidget(m_password, 1);
    rows->addLayout(loginRow);

    auto *pathRow = new QHBoxLayout();
    pathRow->addWidget(fixedLabel(QStringLiteral("Path:"), 80, this));
    m_path = field(QStringLiteral("ftpPath"), QStringLiteral("/remote/path"), this);
    m_path->setAccessibleName(QStringLiteral("Path"));
    pathRow->addWidget(m_path, 1);
    rows->addLayout(pathRow);

    auto *actionRow = new QHBoxLayout();
    m_test = new QPushButton(QStringLiteral("Test Connection"), this);
    m_test->setObjectName(QStringLiteral("testConnection"));
    actionRow->addWidget(m_test);
    m_clear = new QPushButton(QStringLiteral("Clear FTP Settings"), this);
    m_clear->setObjectName(QStringLiteral("clearFtpSettings"));
    setForeground(*m_clear, kErrorRed);
    actionRow->addWidget(m_clear);
    // The icon and message share one container, so refresh() can show or hide the result as a
    // whole.
    m_result = new QWidget(this);
    m_result->setObjectName(QStringLiteral("connectionResult"));
    auto *resultLayout = new QHBoxLayout(m_result);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(4);
    m_resultIcon = new QLabel(m_result);
    m_resultIcon->setObjectName(QStringLiteral("connectionResultIcon"));
    resultLayout->addWidget(m_resultIcon);
    m_resultText = label(QString(), TextStyle::caption, m_result, QStringLiteral("connectionResultText"));
    resultLayout->addWidget(m_resultText);
    actionRow->addWidget(m_result);
    actionRow->addStretch(1);
    rows->addLayout(actionRow);

    page->addWidget(paragraph(
        QStringLiteral(
            "Files will be downloaded to the destination folder and then captioned. Varnel will wait for files "
            "to finish uploading to the FTP server before downloading to your local machine."),
        TextStyle::caption, this, true));
    page->addStretch(1);

    // `textChanged`, not `textEdited`: a screen reader sets a field's text without typing it.
    // refresh() sets the fields quietly, so only the user's changes get here.
    SettingsStore &settings = view.settings();
    // Unlike the password, these fields write on every keystroke with no comparison against the
    // stored value.
    connect(m_host, &QLineEdit::textChanged, this, [&settings](const QString &text) { settings.setFtpHost(text); });
    connect(m_username, &QLineEdit::textChanged, this,
            [&settings](const QString &text) { settings.setFtpUsername(text); });
    connect(m_path, &QLineEdit::textChanged, this, [&settings](const QString &text) { settings.setFtpPath(text); });
    // The port goes through portEdited, which ignores text that does not parse as a number.
    connect(m_port, &QLineEdit::textChanged, this, &SettingsFTPTab::portEdited);
    // Back to the port's own form once the user leaves the field ("1234" → "1,234" in en_US).
    connect(m_port, &QLineEdit::editingFinished, this,
            [this] { setTextIfChanged(*m_port, QLocale().toString(m_settings.ftpPort())); });

    // Every change of the password is a write to the secret store, so keystrokes are gathered:
    // the password is stored half a second after the last one, or at once when editing ends.
    m_passwordDelay.setSingleShot(true);
    m_passwordDelay.setInterval(passwordDelayMs);
    // A timeout commits the password only if it is still pending, so a timer started before
    // editing finished does nothing once that commit has happened.
    connect(&m_passwordDelay, &QTimer::timeout, this, &SettingsFTPTab::commitPassword);
    connect(m_password, &QLineEdit::textChanged, this, [this] {
        // Marked pending before refresh() runs, so refresh() leaves the typed password in the
        // field instead of overwriting it with the older stored one.
        m_passwordPending = true;
        m_passwordDelay.start();
        // The button follows the field, not the store that has yet to catch up.
        refresh();
    });
    // Leaving the field or pressing Return stores the password at once instead of waiting for the
    // timer.
    connect(m_password, &QLineEdit::editingFinished, this, &SettingsFTPTab::commitPassword);

    connect(m_test, &QPushButton::clicked, this, [this] { m_view.testConnection(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_view.clearFTPSettings(); });
}

// Returns at once when nothing is pending. Otherwise it clears the flag and stops the timer, so a
// commit from editingFinished is not followed by a second one. The store is written only when the
// field differs from it, which avoids a needless write to the secret store.
void SettingsFTPTab::commitPassword()
{
    if (!m_passwordPending)
        return;
    m_passwordPending = false;
    m_passwordDelay.stop();
    if (m_password->text() != m_settings.ftpPassword())
        m_settings.setFtpPassword(m_password->text());
}

// The locale's group separators are accepted: in en_US both "1234" and "1,234" parse to 1234 and
// are stored.
void SettingsFTPTab::portEdited(const QString &text)
{
    bool parsed = false;
    const int port = QLocale().toInt(text, &parsed);
    // Text that is no number leaves the stored port; there is no range.
    if (parsed)
        m_settings.setFtpPort(port);
}

// Copies the store into the fields, then sets the Test button and the connection result from it.
void SettingsFTPTab::refresh()
{
    const SettingsStore &settings = m_settings;
    setTextIfChanged(*m_host, settings.ftpHost());
    setTextIfChanged(*m_username, settings.ftpUsername());
    setTextIfChanged(*m_path, settings.ftpPath());
    // A password typed and waiting to be stored is newer than the store's.
    if (!m_passwordPending)
        setTextIfChanged(*m_password, settings.ftpPassword());
    // Left alone while its text already means the stored port, so that typing "1234" does not
    // turn into "1,234" under the cursor.
    bool parsed = false;
    // For example, a field reading "1234" with 1234 stored is left alone. A field reading "12a"
    // does not parse and is replaced by the stored port in locale form.
    const int shown = QLocale().toInt(m_port->text(), &parsed);
    if (!parsed || shown != settings.ftpPort())
        setTextIfChanged(*m_port, QLocale().toString(settings.ftpPort()));

    // Test uses the password in the field rather than the store's, because the store can lag
    // behind the typing by the timer's delay.
    m_test->setEnabled(!settings.ftpHost().isEmpty() && !settings.ftpUsername().isEmpty()
                       && !m_password->text().isEmpty());

    // With no status the result is hidden. The exact string "success" shows a green check and
    // "Connection successful". Any other string is shown as it is, in red, beside a cross.
    const std::optional<QString> result = settings.ftpConnectionStatus();
    setShown(*m_result, result.has_value());
    if (result) {
        const bool success = *result == QLatin1String("success");
        const QColor color = success ? kGreen : kErrorRed;
        // The icon is sized to the message font's line height, so it matches the text beside it.
        const int size = m_resultText->fontMetrics().height();
        m_resultIcon->setPixmap(
            symbolIcon(success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"), color)
                .pixmap(size, size));
        m_resultIcon->setAccessibleName(success ? QStringLiteral("checkmark.circle.fill")
                                                : QStringLiteral("xmark.circle.fill"));
        setTextIfChanged(*m_resultText, success ? QStringLiteral("Connection successful") : *result);
        setForeground(*m_resultText, color);
    }
}

} // namespace varnel::ui
