#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace varnel::ui {

// How a window shows the stores (the same in every window):
//
// - Each section has one refresh(), connected to the `changed()` signals of the stores it
//   shows. It sets its widgets from the stores with the helpers below, which block the widgets'
//   signals and change a text only when it differs (so the cursor of a field being typed in
//   stays where it is). refresh() never writes a store.
// - Stores are written only from signals that follow what the user did by any input (mouse,
//   keyboard or a screen reader's action): `toggled` of a switch (a screen reader's toggle
//   action sends no `clicked`), `activated` of a segmented control or a menu, `textChanged` of
//   a field (a screen reader sets the text without `textEdited`). The quiet helpers keep a
//   redraw from sending them. A picker writes only a value that
//   differs from the stored one.
// - The view's own presentation state (a popover shown, say) is a `Flag`.

void setTextIfChanged(QLabel &label, const QString &text);
void setTextIfChanged(QLineEdit &field, const QString &text);
void setCheckedQuietly(QAbstractButton &button, bool checked);
// -1 selects nothing.
void setCurrentIndexQuietly(QComboBox &box, int index);
// Shows or hides the widget only when that changes something (a hidden parent included: the
// widget's own wish is compared).
void setShown(QWidget &widget, bool shown);

// Button texts, menu items and tab titles read "&" as the mark of a keyboard mnemonic: a text
// that means "&" itself goes through this, which doubles every "&".
QString withLiteralAmpersands(const QString &text);

// A Boolean of a view's presentation state. Whoever shows something follows `changed`.
class Flag : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool value() const { return m_value; }
    void setValue(bool value);
    void toggle() { setValue(!m_value); }

Q_SIGNALS:
    void changed(bool value);

private:
    bool m_value = false;
};

} // namespace varnel::ui
