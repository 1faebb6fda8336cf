/*
 * Fills a given box with the actions title and two rows of buttons, and turns each button's click
 * into one of its own signals. refresh maps a State onto the widgets: both local buttons follow
 * ready, the FTP row is shown only for the FTP source, and its button needs ready and an idle
 * watcher. Refreshing changes only what differs, so it can run on every status change.
 */
#include "ui/menu/ActionsSection.h"

#include "ui/shared/Binding.h"
#include "ui/shared/Switch.h"
#include "ui/shared/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel::ui {
namespace {

// The object name is derived from the visible text, and the accessible name keeps that text
// exactly as given.
QPushButton *actionButton(const QString &text, QWidget *parent, const QColor &color = {})
{
    auto *button = new QPushButton(withLiteralAmpersands(text), parent);
    button->setObjectName(lowerCamelCase(text));
    button->setAccessibleName(text);
    // The default QColor is invalid, which leaves the button in the palette's colour.
    if (color.isValid())
        setForeground(*button, color);
    return button;
}

void setEnabledIfChanged(QWidget &widget, bool enabled)
{
    // refresh runs on every status change, so the enabled state is touched only when it actually
    // differs.
    if (widget.isEnabled() != enabled)
        widget.setEnabled(enabled);
}

} // namespace

ActionsSection::ActionsSection(QWidget *box, QObject *parent)
    : QObject(parent)
{
    // The static_cast assumes the box already carries a QVBoxLayout; the layout is not checked.
    auto *layout = static_cast<QVBoxLayout *>(box->layout());
    auto *title = new QLabel(QStringLiteral("Actions"), box);
    title->setObjectName(QStringLiteral("actionsTitle"));
    applyTextStyle(*title, TextStyle::headline);
    title->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(title);

    auto *rows = new QVBoxLayout();
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    layout->addLayout(rows);

    auto *buttonsRow = new QWidget(box);
    buttonsRow->setObjectName(QStringLiteral("actionButtonsRow"));
    auto *buttons = new QHBoxLayout(buttonsRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_selectImages = actionButton(QStringLiteral("Select Images to Caption"), buttonsRow);
    m_captionAll = actionButton(QStringLiteral("Caption All Local Images"), buttonsRow, kWarningOrange);
    buttons->addWidget(m_selectImages);
    buttons->addWidget(m_captionAll);
    buttons->addStretch(1);
    rows->addWidget(buttonsRow);

    m_ftpRow = new QWidget(box);
    m_ftpRow->setObjectName(QStringLiteral("ftpActionRow"));
    auto *ftp = new QHBoxLayout(m_ftpRow);
    ftp->setContentsMargins(0, 0, 0, 0);
    m_downloadAll = actionButton(QStringLiteral("Download & Caption ALL from FTP Server"), m_ftpRow, kErrorRed);
    ftp->addWidget(m_downloadAll);
    ftp->addStretch(1);
    rows->addWidget(m_ftpRow);

    connect(m_selectImages, &QPushButton::clicked, this, &ActionsSection::selectImagesPressed);
    connect(m_captionAll, &QPushButton::clicked, this, &ActionsSection::captionAllPressed);
    connect(m_downloadAll, &QPushButton::clicked, this, &ActionsSection::downloadAllPressed);
}

void ActionsSection::refresh(State state)
{
    setEnabledIfChanged(*m_selectImages, state.ready);
    setEnabledIfChanged(*m_captionAll, state.ready);
    // Hiding the row hides its download button too, whatever its enabled state.
    setShown(*m_ftpRow, state.ftpSource);
    // A captioning run does not disable it; only the watcher's own work does.
    setEnabledIfChanged(*m_downloadAll, state.ready && !state.ftpBusy);
}

} // namespace varnel::ui
