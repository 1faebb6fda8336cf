/*
 * Implements the quiet setters that a section's refresh() uses, and the Flag of view state. Each
 * setter first compares the widget with the wanted value and returns when nothing would change.
 * Only then does it write, blocking the widget's signals where the widget has user signals that
 * write a store.
 */
#include "ui/shared/Binding.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

namespace varnel::ui {

void setTextIfChanged(QLabel &label, const QString &text)
{
    // A QLabel sends no signal that writes a store, so only the comparison is needed here and no
    // blocker.
    if (label.text() != text)
        label.setText(text);
}

void setTextIfChanged(QLineEdit &field, const QString &text)
{
    if (field.text() == text)
        return;
    const QSignalBlocker blocker(field);
    field.setText(text);
}

void setCheckedQuietly(QAbstractButton &button, bool checked)
{
    if (button.isChecked() == checked)
        return;
    const QSignalBlocker blocker(button);
    button.setChecked(checked);
}

void setCurrentIndexQuietly(QComboBox &box, int index)
{
    if (box.currentIndex() == index)
        return;
    const QSignalBlocker blocker(box);
    box.setCurrentIndex(index);
}

void setShown(QWidget &widget, bool shown)
{
    if (widget.isHidden() == !shown)
        return;
    widget.setVisible(shown);
}

QString withLiteralAmpersands(const QString &text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return doubled;
}

void Flag::setValue(bool value)
{
    if (m_value == value)
        return;
    // Emits only on a real change, so toggle() always emits, while setValue(false) on a flag
    // already false emits nothing.
    m_value = value;
    Q_EMIT changed(value);
}

} // namespace varnel::ui
