/*
 * Builds the banner row under the given parent: a warning label and a settings button on one line.
 * refresh shows or hides both together, depending on whether the store's cached key is empty. A
 * click opens the settings window through MenuContentView's static call.
 */
#include "ui/menu/APIKeyBanner.h"

#include "stores/SettingsStore.h"
#include "ui/menu/MenuContentView.h"
#include "ui/shared/Binding.h"
#include "ui/shared/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel::ui {

APIKeyBanner::APIKeyBanner(SettingsStore &settings, QWidget *parent)
    : m_settings(settings)
    , m_row(new QWidget(parent))
{
    m_row->setObjectName(QStringLiteral("apiKeyBannerRow"));
    auto *outer = new QVBoxLayout(m_row);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    auto *line = new QHBoxLayout();
    outer->addLayout(line);

    m_warning = new QLabel(QStringLiteral("\u26A0\uFE0F No API Key Set"), m_row);
    m_warning->setObjectName(QStringLiteral("noApiKeySet"));
    // Plain text keeps the label from being read as rich text.
    m_warning->setTextFormat(Qt::PlainText);
    applyTextStyle(*m_warning, TextStyle::subheadline, true);
    setForeground(*m_warning, kWarningOrange);
    line->addWidget(m_warning);
    line->addStretch(1);
    m_settingsButton = new QPushButton(QStringLiteral("Settings..."), m_row);
    m_settingsButton->setObjectName(QStringLiteral("settings"));
    // The row is the connection's context, so the click handler goes away when the row is
    // destroyed.
    QObject::connect(m_settingsButton, &QPushButton::clicked, m_row, [] { MenuContentView::openSettings(); });
    line->addWidget(m_settingsButton);
}

void APIKeyBanner::refresh()
{
    // Not trimmed: a key of blanks counts as stored.
    const bool missing = m_settings.cachedOpenAIAPIKey().isEmpty();
    // Only the two children are hidden; the row itself stays in its parent's layout.
    setShown(*m_warning, missing);
    setShown(*m_settingsButton, missing);
}

} // namespace varnel::ui
