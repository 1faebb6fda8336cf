#pragma once

#include <QColor>
#include <QComboBox>
#include <QIcon>
#include <QStringList>

namespace varnel::ui {

// The jersey colours a team row offers, in menu order.
const QStringList &teamColorNames();

// The colour of a jersey colour name, compared whole and case-sensitively; any other name is
// blue, like "Blue".
QColor colorForName(const QString &name);

// A filled circle of the colour, for a menu item.
QIcon swatchIcon(const QColor &color, int side = 16);

// The jersey colour menu: one item per name, a swatch before it (also on the closed menu). A
// colour is its name throughout: the user's choice is reported by name, and a name the menu
// does not offer selects no item rather than being replaced.
class ColorSwatchPicker : public QComboBox
{
    Q_OBJECT

public:
    explicit ColorSwatchPicker(const QStringList &colors, QWidget *parent = nullptr);

    // Selects the item of that name without reporting it; none for a name not offered.
    void setSelectedColor(const QString &name);
    // The selected item's name; empty when none is selected.
    QString selectedColor() const;

Q_SIGNALS:
    // The user chose an item whose name differs from the one selected before.
    void colorChosen(const QString &name);

private:
    QString m_selected;
};

} // namespace varnel::ui
