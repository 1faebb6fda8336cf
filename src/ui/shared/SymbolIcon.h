#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace varnel::ui {

// The symbol of that name: the application's own drawing (":/symbols/<name>.svg", see
// hasShippedSymbol) in `color` (the palette's text colour when invalid), else the icon theme's
// icon of that name, else a null icon. The shipped drawings are single-colour line art drawn in
// black; every opaque pixel takes the colour.
QIcon symbolIcon(const QString &name, const QColor &color = QColor());

} // namespace varnel::ui
