/*
 * Draws an on/off switch as a rounded track with a round knob, and places it beside a plain-text
 * label in an option row. The switch paints everything in paintEvent from its checked, enabled and
 * focus states, using the accent colour from TextStyles. OptionRow creates its switch, label and
 * layout as its own children. It gives the switch the row's text both as accessible name and,
 * through lowerCamelCase, as object name, so the text finds the switch either way.
 */
#include "ui/shared/Switch.h"

#include "ui/shared/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace varnel::ui {
namespace {

constexpr int kTrackWidth = 32;
constexpr int kTrackHeight = 18;

} // namespace

Switch::Switch(const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const
{
    // The extra 2 pixels leave a 1-pixel margin on each side, which the track's (1, 1) offset and
    // the focus ring's half-pixel outset draw into.
    return {kTrackWidth + 2, kTrackHeight + 2};
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(1, 1, kTrackWidth, kTrackHeight);
    const QPalette &pal = palette();
    QColor trackColor = isChecked() ? accentColor(pal) : pal.color(QPalette::Mid);
    if (!isEnabled())
        trackColor.setAlphaF(0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    // A radius of half the height (18 → 9) makes both ends fully round.
    painter.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);

    const qreal knob = kTrackHeight - 4;
    // The knob is 14 across and inset 2 from the track, whose right edge is at 33: checked puts it
    // at x = 33 − 2 − 14 = 17, unchecked at x = 1 + 2 = 3.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    QColor knobColor = pal.color(QPalette::Base);
    if (!isEnabled())
        knobColor.setAlphaF(0.7);
    painter.setBrush(knobColor);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(accentColor(pal), 1));
        painter.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), kTrackHeight / 2.0, kTrackHeight / 2.0);
    }
}

OptionRow::OptionRow(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_switch(new Switch(text, this))
    , m_label(new QLabel(text, this))
    , m_layout(new QHBoxLayout(this))
{
    m_switch->setObjectName(lowerCamelCase(text));
    m_label->setTextFormat(Qt::PlainText);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_switch, 0, Qt::AlignVCenter);
    m_layout->addWidget(m_label, 0, Qt::AlignVCenter);
    // addTrailing adds widgets after this stretch, so they sit at the row's right end.
    m_layout->addStretch(1);
}

void OptionRow::addTrailing(QWidget *widget)
{
    m_layout->addWidget(widget, 0, Qt::AlignVCenter);
}

QString lowerCamelCase(const QString &text)
{
    // Any run of characters that are neither letters nor digits splits words. The static instance
    // is built once and reused on every call.
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    QString result;
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        // A first word in all capitals is lowered whole ("HDR Mode" → "hdrMode"), otherwise only
        // its first letter is lowered. Later words get a capital first letter and keep the rest.
        // Text with no letters or digits gives an empty string.
        if (result.isEmpty())
            result += word == word.toUpper() ? word.toLower() : word.left(1).toLower() + word.mid(1);
        else
            result += word.left(1).toUpper() + word.mid(1);
    }
    return result;
}

} // namespace varnel::ui
