#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

namespace varnel {

// The user's closed choices. The declaration order is each case's index and the order of
// allCases(); the raw value (the case name, case-sensitive) is the one textual form of a case:
// stored in the settings, sent to services and used in JSON. Never rename a case.

enum class Sport {
    baseball,
    basketball,
    crossCountry,
    football,
    horseRacing,
    lacrosse,
    soccer,
    softball,
    trackAndField,
    volleyball,
};

enum class CaptionStyle { apSports, gettySports, imagnImages, simple };

enum class FallbackBehavior { omitCaption, attemptCaption };

enum class SourceType { local, ftp };

enum class TransferProtocol { ftp, sftp };

template <typename E>
struct EnumNames;

template <>
struct EnumNames<Sport> {
    static constexpr std::array<const char *, 10> names = {
        "baseball", "basketball", "crossCountry", "football", "horseRacing",
        "lacrosse", "soccer",     "softball",     "trackAndField", "volleyball",
    };
};

template <>
struct EnumNames<CaptionStyle> {
    static constexpr std::array<const char *, 4> names = {"apSports", "gettySports", "imagnImages", "simple"};
};

template <>
struct EnumNames<FallbackBehavior> {
    static constexpr std::array<const char *, 2> names = {"omitCaption", "attemptCaption"};
};

template <>
struct EnumNames<SourceType> {
    static constexpr std::array<const char *, 2> names = {"local", "ftp"};
};

template <>
struct EnumNames<TransferProtocol> {
    static constexpr std::array<const char *, 2> names = {"ftp", "sftp"};
};

template <typename E>
constexpr std::size_t caseCount = EnumNames<E>::names.size();

// Every case in declaration order.
template <typename E>
constexpr std::array<E, caseCount<E>> allCases()
{
    std::array<E, caseCount<E>> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = E(i);
    return cases;
}

template <typename E>
QString rawValue(E value)
{
    return QString::fromLatin1(EnumNames<E>::names[std::size_t(value)]);
}

// Exactly one of the raw values; any other text (other letter case, blanks) gives nullopt.
template <typename E>
std::optional<E> fromRawValue(QStringView text)
{
    for (std::size_t i = 0; i < caseCount<E>; ++i) {
        if (text == QLatin1StringView(EnumNames<E>::names[i]))
            return E(i);
    }
    return std::nullopt;
}

template <typename E>
QJsonValue toJson(E value)
{
    return QJsonValue(rawValue(value));
}

// nullopt (a decoding error) for anything but a string holding a raw value.
template <typename E>
std::optional<E> fromJson(const QJsonValue &json)
{
    if (!json.isString())
        return std::nullopt;
    return fromRawValue<E>(json.toString());
}

// The sport's name as the prompt and the windows show it ("Track & Field").
QString displayName(Sport sport);

// The first of the sport's symbol names for which `symbolExists` answers true, else
// "sportscourt". By default the question goes to the symbols the application ships.
using SymbolExists = std::function<bool(const QString &name)>;
QString iconName(Sport sport, const SymbolExists &symbolExists = {});

// The sports the sport picker offers: every case but horse racing, in declaration order.
QList<Sport> selectableSports();

} // namespace varnel
