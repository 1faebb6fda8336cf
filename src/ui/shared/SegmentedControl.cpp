/*
 * A row of checkable tool buttons in an exclusive QButtonGroup whose ids are the labels' indexes,
 * so the checked id is the current index and −1 means none. A button turned on emits activated().
 * setCurrentIndex() blocks the group's signals, so a redraw never emits it.
 */
#include "ui/shared/SegmentedControl.h"

#include "ui/shared/Binding.h"
#include "ui/shared/Switch.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

namespace varnel::ui {

SegmentedControl::SegmentedControl(const QStringList &labels, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_group.setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setText(withLiteralAmpersands(labels[i]));
        button->setObjectName(lowerCamelCase(labels[i]));
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_group.addButton(button, i);
        layout->addWidget(button);
    }
    // Whatever selected the segment: a click, the keyboard or a screen reader's toggle action
    // (which toggles the button without clicking it). setCurrentIndex() sends nothing.
    connect(&m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // A button being unchecked also sends idToggled; only the one turned on counts.
        if (checked)
            Q_EMIT activated(id);
    });
}

int SegmentedControl::currentIndex() const
{
    return m_group.checkedId();
}

void SegmentedControl::setCurrentIndex(int index)
{
    if (currentIndex() == index)
        return;
    const QSignalBlocker blocker(m_group);
    if (index < 0) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted just long enough to leave no segment selected, then restored.
        m_group.setExclusive(false);
        if (QAbstractButton *checked = m_group.checkedButton())
            checked->setChecked(false);
        m_group.setExclusive(true);
        return;
    }
    // An index with no button leaves the selection as it was.
    if (QAbstractButton *target = m_group.button(index))
        target->setChecked(true);
}

} // namespace varnel::ui
