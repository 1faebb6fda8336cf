/*
 * Builds the popover as a fixed-size column of wrapping labels, places it beside its anchor inside
 * the screen's available area, and reports every hide as closed(). InfoButton ties a popover to a
 * Flag in a loop: a click toggles the flag, and the flag's change shows or hides the popover.
 * Closing then sets the flag back to false, which emits nothing when it is already false, so the
 * loop stops.
 */
#include "ui/shared/InfoPopover.h"

#include "ui/shared/Binding.h"
#include "ui/shared/SymbolIcon.h"
#include "ui/shared/TextStyles.h"

#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace varnel::ui {
namespace {

constexpr int kMargin = 12;
constexpr int kLineSpacing = 8;

} // namespace

InfoPopover::InfoPopover(const QString &title, int columnWidth, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_title(title)
    , m_columnWidth(columnWidth)
    , m_column(new QVBoxLayout(this))
{
    // The press that closes the popover over its own info button must not reach the button
    // too, or the button would open it again at once.
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(title);
    m_column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_column->setSpacing(kLineSpacing);
    // SetFixedSize fixes the frame at the column's size hint, so adjustSize() in showBeside()
    // gives the popover exactly the size of its texts.
    m_column->setSizeConstraint(QLayout::SetFixedSize);
    QLabel *heading = addText(title, TextStyle::headline);
    heading->setObjectName(QStringLiteral("title"));
}

QLabel *InfoPopover::addText(const QString &text, TextStyle style, bool secondary)
{
    auto *label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFixedWidth(m_columnWidth);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    applyTextStyle(*label, style);
    if (secondary)
        setForeground(*label, secondaryColor(palette()));
    // A fixed-size column lays its labels out at their size hints, which a wrapping label
    // works out for a width of its own choosing: ask for the height the column's width needs.
    label->setMinimumHeight(label->heightForWidth(m_columnWidth));
    m_column->addWidget(label);
    m_texts.append(label);
    return label;
}

QFrame *InfoPopover::addDivider()
{
    QFrame *line = divider(this);
    line->setFixedWidth(m_columnWidth);
    m_column->addWidget(line);
    return line;
}

void InfoPopover::showBeside(QWidget &anchor)
{
    adjustSize();
    const QRect button(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    const bool leftToRight = anchor.layoutDirection() == Qt::LeftToRight;
    // In a left-to-right layout, an anchor at x 500 and a popover 300 wide give a left edge of
    // 200. Right to left, the popover starts one pixel past the anchor's right edge. Either way
    // its middle is level with the anchor's middle.
    QPoint topLeft(leftToRight ? button.left() - width() : button.right() + 1, button.center().y() - height() / 2);
    const QScreen *screen = anchor.screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // std::clamp needs its upper bound no lower than its lower one. The std::max keeps that
        // true when the popover is wider or taller than the area, and the popover then sits at the
        // area's left or top edge.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    }
    move(topLeft);
    show();
}

void InfoPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

InfoButton::InfoButton(InfoPopover *popover, Flag &flag, QWidget *parent)
    : QToolButton(parent)
    , m_popover(popover)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(popover->title());
    setIconSize(QSize(16, 16));
    updateIcon();
    connect(this, &QToolButton::clicked, &flag, &Flag::toggle);
    connect(&flag, &Flag::changed, this, [this](bool shown) {
        // Checking visibility makes each change harmless to repeat: a click outside hides the
        // popover and clears the flag, whose change then finds the popover already hidden.
        if (shown && !m_popover->isVisible())
            m_popover->showBeside(*this);
        else if (!shown && m_popover->isVisible())
            m_popover->hide();
    });
    connect(popover, &InfoPopover::closed, &flag, [&flag] { flag.setValue(false); });
}

void InfoButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // The icon's colour comes from the palette's secondary colour, so it is drawn again whenever
    // the palette changes.
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
}

void InfoButton::updateIcon()
{
    setIcon(symbolIcon(QStringLiteral("info.circle"), secondaryColor(palette())));
}

} // namespace varnel::ui
