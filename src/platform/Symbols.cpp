/*
 * Checks the Qt resource system for the symbol's SVG file.
 */
#include "Symbols.h"

#include <QFile>

namespace varnel {

bool hasShippedSymbol(const QString &name)
{
    return QFile::exists(QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"));
}

} // namespace varnel
