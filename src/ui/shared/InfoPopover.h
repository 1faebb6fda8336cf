#pragma once

#include "ui/shared/TextStyles.h"

#include <QFrame>
#include <QList>
#include <QToolButton>

class QLabel;
class QVBoxLayout;

namespace varnel::ui {

class Flag;

// The explanation an info button shows: a small frame that closes on the next click anywhere
// (a Qt::Popup). It holds one column of texts of a fixed width with 12 points of margin, the
// title first in the headline style; every text wraps within the width at its full height.
class InfoPopover : public QFrame
{
    Q_OBJECT

public:
    InfoPopover(const QString &title, int columnWidth, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    // Adds a text under the others; a secondary text is drawn in the secondary colour.
    QLabel *addText(const QString &text, TextStyle style = TextStyle::body, bool secondary = false);
    QList<QLabel *> texts() const { return m_texts; }
    // A horizontal line across the column, under the texts so far.
    QFrame *addDivider();

    // Shows the popover beside `anchor`, on its leading side (its right edge against the
    // anchor's left in a left-to-right layout), centred on it vertically and moved back onto
    // the anchor's screen where it would stick out.
    void showBeside(QWidget &anchor);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QString m_title;
    int m_columnWidth;
    QVBoxLayout *m_column;
    QList<QLabel *> m_texts;
};

// The info button of a row: the "info.circle" symbol in the secondary colour on a flat button,
// named for screen readers after its popover's title. The popover follows a flag of the view:
// a press inverts the flag, the flag shows or closes the popover, and closing the popover (by
// a click elsewhere, Escape, or the flag) clears the flag.
class InfoButton : public QToolButton
{
    Q_OBJECT

public:
    InfoButton(InfoPopover *popover, Flag &flag, QWidget *parent = nullptr);

    InfoPopover &popover() const { return *m_popover; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateIcon();

    InfoPopover *m_popover;
};

} // namespace varnel::ui
