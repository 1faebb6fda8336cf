#pragma once

#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

namespace varnel::ui {

// A row of joined buttons of which exactly one is selected (or none, for a value that no
// segment stands for). Each button is named after its label in lowerCamelCase.
class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedControl(const QStringList &labels, QWidget *parent = nullptr);

    int currentIndex() const;
    // Selects without emitting `activated`; -1 selects none.
    void setCurrentIndex(int index);
    QAbstractButton *button(int index) const { return m_group.button(index); }

Q_SIGNALS:
    // The user selected the segment, by any input.
    void activated(int index);

private:
    QButtonGroup m_group;
};

} // namespace varnel::ui
