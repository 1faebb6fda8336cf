#include "platform/gui/ScrollAreaAccessibility.h"
#include "support/RunCoroutine.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// A screen reader reads a scroll area's child count, then asks for each child; meanwhile the
// content gets shorter and the vertical scroll bar goes. The index it read is then out of range
// and must give no child; the children stay those Qt tells: the viewport and the shown bars.
TEST(ScrollAreaAccessibility, AnIndexReadBeforeAScrollBarWentGivesNoChild)
{
    installScrollAreaAccessibility();
    QScrollArea area;
    area.resize(200, 100);
    auto *content = new QWidget();
    content->setMinimumSize(150, 400);
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.show();
    ASSERT_TRUE(test::waitUntil([&] { return area.verticalScrollBar()->isVisible(); }));

    QAccessibleInterface *scrollArea = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(scrollArea, nullptr);
    EXPECT_EQ(scrollArea->role(), QAccessible::Client);
    const int count = scrollArea->childCount();
    ASSERT_EQ(count, 2);
    EXPECT_EQ(scrollArea->child(0)->object(), area.viewport());
    QAccessibleInterface *bar = scrollArea->child(1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->object(), area.verticalScrollBar()->parentWidget());
    EXPECT_EQ(scrollArea->indexOfChild(bar), 1);

    content->setMinimumSize(150, 20);
    ASSERT_TRUE(test::waitUntil([&] { return !area.verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(scrollArea->childCount(), 1);
    for (const int index : {count - 1, count, -1})
        EXPECT_EQ(scrollArea->child(index), nullptr) << index;
    EXPECT_EQ(scrollArea->child(0)->object(), area.viewport());
    EXPECT_EQ(scrollArea->indexOfChild(bar), -1);
}

} // namespace
} // namespace varnel
