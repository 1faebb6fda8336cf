#pragma once

#include <QAbstractButton>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace varnel::ui {

// The on/off switch of an option row: a checkable button drawn as a track with a knob, no text
// of its own. Its accessible name is the row's text, so a screen reader (and a test driving the
// window through one) finds it by that text.
class Switch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit Switch(const QString &accessibleName, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// An option row: the switch, the option's text, a flexible space and room for an info button
// at the end (addTrailing). The switch is named after the text in lowerCamelCase.
class OptionRow : public QWidget
{
    Q_OBJECT

public:
    explicit OptionRow(const QString &text, QWidget *parent = nullptr);

    Switch &toggle() const { return *m_switch; }
    QLabel &label() const { return *m_label; }
    void addTrailing(QWidget *widget);

private:
    Switch *m_switch;
    QLabel *m_label;
    QHBoxLayout *m_layout;
};

// "Include both Offense/Defense in Captions" → "includeBothOffenseDefenseInCaptions": the
// letters and digits of each word, the first word in lower case, the others capitalised.
QString lowerCamelCase(const QString &text);

} // namespace varnel::ui
