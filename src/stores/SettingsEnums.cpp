/*
 * Maps each Sport to the name users see and to a symbol name for its icon, and lists the sports
 * the picker offers. iconName walks the sport's candidates in preference order with "sportscourt"
 * appended. It asks the caller's predicate when one is given, else hasShippedSymbol.
 * selectableSports filters allCases and keeps declaration order.
 */
#include "SettingsEnums.h"

#include "platform/Symbols.h"

#include <QStringList>

namespace varnel {

QString displayName(Sport sport)
{
    // Every case returns, so the empty string below is reached only for a value outside the
    // enumerators.
    switch (sport) {
    case Sport::baseball:
        return QStringLiteral("Baseball");
    case Sport::basketball:
        return QStringLiteral("Basketball");
    case Sport::crossCountry:
        return QStringLiteral("Cross Country");
    case Sport::football:
        return QStringLiteral("Football");
    case Sport::horseRacing:
        return QStringLiteral("Horse Racing");
    case Sport::lacrosse:
        return QStringLiteral("Lacrosse");
    case Sport::soccer:
        return QStringLiteral("Soccer");
    case Sport::softball:
        return QStringLiteral("Softball");
    case Sport::trackAndField:
        return QStringLiteral("Track & Field");
    case Sport::volleyball:
        return QStringLiteral("Volleyball");
    }
    return {};
}

namespace {

// Candidates are listed most preferred first; iconName takes the first one that exists.
QStringList symbolCandidates(Sport sport)
{
    switch (sport) {
    case Sport::baseball:
        return {QStringLiteral("baseball.fill"), QStringLiteral("baseball")};
    case Sport::basketball:
        return {QStringLiteral("basketball.fill"), QStringLiteral("basketball")};
    case Sport::crossCountry:
    // Cross country and track and field share the running figure.
    case Sport::trackAndField:
        return {QStringLiteral("figure.run"), QStringLiteral("figure.run.circle")};
    case Sport::football:
        return {QStringLiteral("football.fill"), QStringLiteral("football")};
    // Horse racing tries nine names in order: trophies first, then equestrian figures, then
    // crossed checkered flags.
    case Sport::horseRacing:
        return {QStringLiteral("trophy.fill"),
                QStringLiteral("trophy.circle.fill"),
                QStringLiteral("trophy.circle"),
                QStringLiteral("trophy"),
                QStringLiteral("figure.equestrian.sports"),
                QStringLiteral("figure.equestrian.sports.circle"),
                QStringLiteral("figure.equestrian.sports.circle.fill"),
                QStringLiteral("flag.checkered.2.crossed"),
                QStringLiteral("flag.checkered.2.crossed.circle")};
    case Sport::lacrosse:
        return {QStringLiteral("lacrosse.stick.and.ball")};
    case Sport::soccer:
        return {QStringLiteral("soccerball.fill"), QStringLiteral("soccerball")};
    case Sport::softball:
        // The last candidate borrows the baseball symbol, so softball still gets a ball icon when
        // neither softball symbol exists.
        return {QStringLiteral("softball.fill"), QStringLiteral("softball"), QStringLiteral("baseball.fill")};
    case Sport::volleyball:
        return {QStringLiteral("volleyball.fill"), QStringLiteral("volleyball")};
    }
    return {};
}

const QString kLastResortSymbol = QStringLiteral("sportscourt");

} // namespace

QString iconName(Sport sport, const SymbolExists &symbolExists)
{
    QStringList candidates = symbolCandidates(sport);
    // The last resort is checked like any candidate; if even it is missing, the final return still
    // gives it.
    candidates.append(kLastResortSymbol);
    for (const QString &name : candidates) {
        // An empty std::function converts to false, so a default SymbolExists falls back to
        // hasShippedSymbol.
        if (symbolExists ? symbolExists(name) : hasShippedSymbol(name))
            return name;
    }
    return kLastResortSymbol;
}

QList<Sport> selectableSports()
{
    QList<Sport> sports;
    // allCases yields all ten cases in declaration order, so the list has nine sports, with horse
    // racing dropped between football and lacrosse.
    for (Sport sport : allCases<Sport>()) {
        if (sport != Sport::horseRacing)
            sports.append(sport);
    }
    return sports;
}

} // namespace varnel
