/*
 * A button that paints only its text, sized to that text plus 2 pixels of padding on each side. It
 * tracks the pointer's entering and leaving itself to decide the underline.
 */
#include "ui/shared/LinkButton.h"

#include <QPainter>

namespace varnel::ui {
namespace {

constexpr int kPadding = 2;

} // namespace

LinkButton::LinkButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    QString shown = text();
    // The mnemonic marks are removed before measuring, since a mark is drawn as an underline
    // rather than as a character.
    shown.remove(QLatin1Char('&'));
    return {metrics.horizontalAdvance(shown) + 2 * kPadding, metrics.height() + 2 * kPadding};
}

void LinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QFont font = this->font();
    font.setUnderline(m_hovered || hasFocus());
    painter.setFont(font);
    QColor color = palette().color(QPalette::Link);
    // Disabled takes the disabled window-text colour; pressed divides the link colour's brightness
    // by 1.3; otherwise the plain link colour is used.
    if (!isEnabled())
        color = palette().color(QPalette::Disabled, QPalette::WindowText);
    else if (isDown())
        color = color.darker(130);
    painter.setPen(color);
    painter.drawText(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::AlignCenter | Qt::TextShowMnemonic,
                     text());
}

void LinkButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // Set after the base handler and followed by update(), so the next paint draws or drops the
    // underline.
    m_hovered = true;
    update();
}

void LinkButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

} // namespace varnel::ui
