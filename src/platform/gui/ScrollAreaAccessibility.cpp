#include "platform/gui/ScrollAreaAccessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QWidget>

namespace varnel {
namespace {

class AccessibleScrollArea : public QAccessibleWidget
{
public:
    explicit AccessibleScrollArea(QAbstractScrollArea *area)
        : QAccessibleWidget(area, QAccessible::Client)
    {
    }

    bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }

    int childCount() const override { return int(parts().size()); }

    QAccessibleInterface *child(int index) const override
    {
        // A client may ask for an index it read before a scroll bar was hidden.
        const QWidgetList shown = parts();
        if (index < 0 || index >= shown.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(shown.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(parts().indexOf(static_cast<QWidget *>(child->object())));
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!area()->isVisible())
            return nullptr;
        for (QWidget *part : parts()) {
            if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(part);
        }
        return nullptr;
    }

private:
    QAbstractScrollArea *area() const { return static_cast<QAbstractScrollArea *>(object()); }

    // The children as Qt's own interface tells them: the viewport, then the containers of the
    // horizontal and the vertical scroll bar and the corner widget, each while it is shown.
    QWidgetList parts() const
    {
        QWidgetList shown;
        const QAbstractScrollArea *scrollArea = area();
        if (QWidget *viewport = scrollArea->viewport())
            shown.append(viewport);
        for (const QScrollBar *bar : {scrollArea->horizontalScrollBar(), scrollArea->verticalScrollBar()}) {
            if (bar && bar->isVisible() && bar->parentWidget())
                shown.append(bar->parentWidget());
        }
        QWidget *corner = scrollArea->cornerWidget();
        if (corner && corner->isVisible())
            shown.append(corner);
        return shown;
    }
};

// Asked for each class of an object, the most derived first: the scroll areas that Qt would give
// its own scroll-area interface get this one (item views and text editors have theirs).
QAccessibleInterface *scrollAreaInterface(const QString &className, QObject *object)
{
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    auto *area = qobject_cast<QAbstractScrollArea *>(object);
    return area ? new AccessibleScrollArea(area) : nullptr;
}

} // namespace

void installScrollAreaAccessibility()
{
    // Factories installed later are asked first, so this one comes before Qt's own; installing
    // it again changes nothing.
    QAccessible::installFactory(&scrollAreaInterface);
}

} // namespace varnel
