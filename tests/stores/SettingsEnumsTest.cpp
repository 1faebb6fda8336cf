/*
 * Exercises the enum helpers: the order allCases gives, the raw strings and their round trips
 * through rawValue, fromRawValue, toJson and fromJson, the exact-match parsing rule, the sport
 * display names and picker list, and how iconName walks candidate symbols through an availability
 * check.
 */
#include "stores/SettingsEnums.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Walks allCases in its own order and checks that each raw string and each JSON value converts
// back to the same case. It compares the collected strings with expectedOrder last, so a renamed
// or reordered case fails even when every round trip holds.
template <typename E>
void expectRawValuesRoundTrip(const QStringList &expectedOrder)
{
    QStringList actual;
    for (E value : allCases<E>()) {
        actual << rawValue(value);
        EXPECT_EQ(fromRawValue<E>(rawValue(value)), value);
        EXPECT_EQ(fromJson<E>(toJson(value)), value);
    }
    EXPECT_EQ(actual, expectedOrder);
}

} // namespace

TEST(SettingsEnums, CasesKeepTheirOrderAndRawValues)
{
    expectRawValuesRoundTrip<Sport>({"baseball", "basketball", "crossCountry", "football", "horseRacing", "lacrosse",
                                     "soccer", "softball", "trackAndField", "volleyball"});
    expectRawValuesRoundTrip<CaptionStyle>({"apSports", "gettySports", "imagnImages", "simple"});
    // omitCaption comes first although the settings default is attemptCaption.
    expectRawValuesRoundTrip<FallbackBehavior>({"omitCaption", "attemptCaption"});
    expectRawValuesRoundTrip<SourceType>({"local", "ftp"});
    expectRawValuesRoundTrip<TransferProtocol>({"ftp", "sftp"});
}

TEST(SettingsEnums, OnlyAnExactRawValueConverts)
{
    // Changed case, surrounding spaces, the empty string, an unknown sport and a qualified name
    // all fail; only the exact camelCase string converts.
    for (const char *text : {"Football", " football", "football ", "FOOTBALL", "", "rugby", "Sport::football"})
        EXPECT_EQ(fromRawValue<Sport>(QString::fromLatin1(text)), std::nullopt) << text;
    EXPECT_EQ(fromRawValue<Sport>(u"horseRacing"), Sport::horseRacing);
    // A JSON number is not taken as an index into the cases.
    EXPECT_EQ(fromJson<CaptionStyle>(QJsonValue(3)), std::nullopt);
    EXPECT_EQ(fromJson<CaptionStyle>(QJsonValue(QStringLiteral("ap"))), std::nullopt);
}

TEST(SettingsEnums, SportDisplayNamesAndPickerList)
{
    QStringList names;
    for (Sport sport : allCases<Sport>())
        names << displayName(sport);
    EXPECT_EQ(names, (QStringList{"Baseball", "Basketball", "Cross Country", "Football", "Horse Racing", "Lacrosse",
                                  "Soccer", "Softball", "Track & Field", "Volleyball"}));

    // The picker holds nine of the ten sports, leaving out horseRacing; the ends keep the allCases
    // order.
    const QList<Sport> selectable = selectableSports();
    ASSERT_EQ(selectable.size(), 9);
    EXPECT_EQ(selectable.first(), Sport::baseball);
    EXPECT_EQ(selectable.last(), Sport::volleyball);
    EXPECT_FALSE(selectable.contains(Sport::horseRacing));
}

TEST(SettingsEnums, IconNameTakesTheFirstSymbolThatExists)
{
    QStringList asked;
    // Builds an availability check that answers from a fixed set and records every name asked.
    // asked is captured by reference, so it grows across calls until cleared.
    const auto only = [&asked](QSet<QString> available) {
        return [&asked, available](const QString &name) {
            asked << name;
            return available.contains(name);
        };
    };

    EXPECT_EQ(iconName(Sport::softball, only({"baseball.fill", "softball"})), QStringLiteral("softball"));
    EXPECT_EQ(iconName(Sport::softball, only({"baseball.fill"})), QStringLiteral("baseball.fill"));
    EXPECT_EQ(iconName(Sport::softball, only({})), QStringLiteral("sportscourt"));

    asked.clear();
    EXPECT_EQ(iconName(Sport::horseRacing, only({})), QStringLiteral("sportscourt"));
    // With nothing available, every candidate is asked in order, sportscourt included, and
    // sportscourt is still returned.
    EXPECT_EQ(asked, (QStringList{"trophy.fill", "trophy.circle.fill", "trophy.circle", "trophy",
                                  "figure.equestrian.sports", "figure.equestrian.sports.circle",
                                  "figure.equestrian.sports.circle.fill", "flag.checkered.2.crossed",
                                  "flag.checkered.2.crossed.circle", "sportscourt"}));

    // The application ships no sport symbols yet.
    for (Sport sport : allCases<Sport>())
        EXPECT_EQ(iconName(sport), QStringLiteral("sportscourt"));
}
