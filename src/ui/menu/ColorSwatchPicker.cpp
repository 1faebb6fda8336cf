/*
 * Maps jersey colour names to colours, draws them as circular icons, and builds a combo box that
 * lists the names with their swatches. Each item stores its name as user data, which
 * setSelectedColor searches for and selectedColor reads back. m_selected remembers the last name
 * set or chosen, so activating the item that is already selected emits nothing. A name that is not
 * offered leaves no item selected.
 */
#include "ui/menu/ColorSwatchPicker.h"

#include "ui/shared/Binding.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace varnel::ui {
namespace {

// Components range from 0 to 1 and go through float because that is what fromRgbF takes.
QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

} // namespace

const QStringList &teamColorNames()
{
    static const QStringList names = {
        QStringLiteral("Black"),  QStringLiteral("White"),  QStringLiteral("Gray"),   QStringLiteral("Red"),
        QStringLiteral("Maroon"), QStringLiteral("Orange"), QStringLiteral("Yellow"), QStringLiteral("Gold"),
        QStringLiteral("Tan"),    QStringLiteral("Green"),  QStringLiteral("Blue"),   QStringLiteral("Navy"),
        QStringLiteral("Purple"),
    };
    return names;
}

QColor colorForName(const QString &name)
{
    static const QHash<QString, QColor> colors = {
        {QStringLiteral("Black"), rgb(0, 0, 0)},        {QStringLiteral("White"), rgb(1, 1, 1)},
        {QStringLiteral("Gray"), rgb(0.5, 0.5, 0.5)},   {QStringLiteral("Red"), rgb(1, 0, 0)},
        {QStringLiteral("Maroon"), rgb(0.5, 0, 0)},     {QStringLiteral("Orange"), rgb(1, 0.5, 0)},
        {QStringLiteral("Yellow"), rgb(1, 1, 0)},       {QStringLiteral("Gold"), rgb(1, 0.84, 0)},
        {QStringLiteral("Tan"), rgb(0.82, 0.71, 0.55)}, {QStringLiteral("Green"), rgb(0, 1, 0)},
        {QStringLiteral("Blue"), rgb(0, 0, 1)},         {QStringLiteral("Navy"), rgb(0, 0, 0.5)},
        {QStringLiteral("Purple"), rgb(0.5, 0, 0.5)},
    };
    // Lookup is exact, so "red" or any unknown name falls back to rgb(0, 0, 1), the same as
    // "Blue".
    return colors.value(name, rgb(0, 0, 1));
}

QIcon swatchIcon(const QColor &color, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A thin darker rim keeps White visible on a white menu.
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
    painter.setBrush(color);
    // With the default side of 16, inset is 2.4, so the circle spans 2.4 to 13.6, 11.2 pixels
    // across, centred in the transparent pixmap.
    const qreal inset = side * 0.15;
    painter.drawEllipse(QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
    // Painting has to finish before the pixmap is copied into the icon.
    painter.end();
    QIcon icon;
    icon.addPixmap(pixmap);
    return icon;
}

ColorSwatchPicker::ColorSwatchPicker(const QStringList &colors, QWidget *parent)
    : QComboBox(parent)
{
    setFixedWidth(140);
    for (const QString &name : colors)
        addItem(swatchIcon(colorForName(name)), name, name);
    // The menu starts with no item selected, so selectedColor stays empty until a name is set or
    // chosen.
    setCurrentIndex(-1);
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString chosen = itemData(index).toString();
        // activated also fires when the user picks the item that is already current; this check
        // keeps that from being reported.
        if (chosen == m_selected)
            return;
        m_selected = chosen;
        Q_EMIT colorChosen(chosen);
    });
}

void ColorSwatchPicker::setSelectedColor(const QString &name)
{
    m_selected = name;
    // For a name that is not offered, findData gives -1 and no item is selected, while m_selected
    // still holds the name; choosing any offered item afterwards is therefore reported.
    setCurrentIndexQuietly(*this, findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

QString ColorSwatchPicker::selectedColor() const
{
    // This reads the current item, not m_selected, so it is empty after a name that is not offered
    // has been set.
    return currentIndex() >= 0 ? itemData(currentIndex()).toString() : QString();
}

} // namespace varnel::ui
