/*
 * Two painted indicators: a bar that fills a rounded track from the left by a share, and a spinner
 * whose arc an 80 ms timer turns. The spinner's timer starts on each show event and stops on each
 * hide event.
 */
#include "ui/shared/ProgressIndicators.h"

#include "ui/shared/TextStyles.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace varnel::ui {

ProgressBar::ProgressBar(QWidget *parent, int height)
    : QWidget(parent)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Progress"));
}

void ProgressBar::setValue(double value)
{
    // NaN is drawn empty as well.
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    // The clamped value is compared, so 1.2 and then 1.5 after 1.0 cause no repaint.
    if (clamped == m_value)
        return;
    m_value = clamped;
    update();
}

QSize ProgressBar::sizeHint() const
{
    return {120, height()};
}

QSize ProgressBar::minimumSizeHint() const
{
    return {20, height()};
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    // Half the height as the radius makes both ends fully round: a bar 6 high gets a radius of 3.
    const qreal radius = track.height() / 2.0;
    QColor trackColor = palette().color(QPalette::Mid);
    trackColor.setAlphaF(0.35f);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);
    if (m_value <= 0)
        return;
    QRectF fill = track;
    // A value of 0.25 on a track 120 wide fills 30 pixels.
    fill.setWidth(track.width() * m_value);
    painter.setBrush(accentColor(palette()));
    // Clipped to the track so that a fill narrower than the rounding keeps the track's ends.
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    painter.setClipPath(clip);
    painter.drawRect(fill);
}

Spinner::Spinner(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Busy"));
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 30 degrees per 80 ms tick is a full turn every 12 ticks, 960 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is a sixth of the side, at least 1, and the ring is inset by half the pen so the
    // stroke stays inside: a side of 24 gives a pen of 4 and a ring from 2 to 22.
    const qreal pen = std::max(1.0, m_side / 6.0);
    const QRectF ring = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QColor faint = secondaryColor(palette());
    faint.setAlphaF(0.3f);
    painter.setPen(QPen(faint, pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(secondaryColor(palette()), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles run counter-clockwise in sixteenths of a degree; the arc turns clockwise.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

} // namespace varnel::ui
