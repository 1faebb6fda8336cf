#pragma once

#include <QString>

namespace varnel {

// Whether the application ships a symbol image of this name (":/symbols/<name>.svg").
bool hasShippedSymbol(const QString &name);

} // namespace varnel
