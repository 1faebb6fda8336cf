#pragma once

#include "ui/shared/ElidedLabel.h"

#include <QLabel>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace varnel::test {

// Finds a view's widgets by object name and reads what a user would see of them. A fixture
// derives from it and names its view once it is built.
class ViewProbe
{
protected:
    void probeView(const QWidget &view) { m_view = &view; }

    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        T *widget = m_view->findChild<T *>(name);
        if (!widget)
            ADD_FAILURE() << "no widget named " << name.toStdString();
        return widget;
    }
    // Shown as far as the view goes: the widget and every parent up to the view are not hidden.
    bool shown(const QString &name) const
    {
        const QWidget *widget = find(name);
        return widget && widget->isVisibleTo(m_view);
    }
    // The whole text of a label, also of one that elides what it shows.
    QString text(const QString &name) const
    {
        if (auto *elided = m_view->findChild<ui::ElidedLabel *>(name))
            return elided->fullText();
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    bool enabled(const QString &name) const
    {
        const QWidget *widget = find(name);
        return widget && widget->isEnabled();
    }

private:
    const QWidget *m_view = nullptr;
};

} // namespace varnel::test
