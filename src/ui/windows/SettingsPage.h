#pragma once

#include "ui/shared/TextStyles.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>

namespace varnel::ui::settings_page {

// A page's column: leading-aligned, `spacing` between its elements, 20 points of margin.
inline QVBoxLayout *column(QWidget *page, int spacing)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(spacing);
    return layout;
}

// A plain-text label in a text style, named when `name` is given.
inline QLabel *label(const QString &text, TextStyle style, QWidget *parent, const QString &name = {},
                     bool secondary = false)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    applyTextStyle(*label, style);
    if (secondary)
        setForeground(*label, secondaryColor(label->palette()));
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// A wrapping text that keeps its full height.
inline QLabel *paragraph(const QString &text, TextStyle style, QWidget *parent, bool secondary = false)
{
    QLabel *text_ = label(text, style, parent, {}, secondary);
    text_->setWordWrap(true);
    return text_;
}

} // namespace varnel::ui::settings_page
