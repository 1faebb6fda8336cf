/*
 * Builds two tiny error domains whose codes overlap and checks that Error keeps its domain
 * alongside the number. Each enum gets an errorDomain overload returning a function-local static
 * domain, and Error finds the right one from the enum type alone. The free functions errorLogText,
 * errorUserText and errorOf then read a captured std::exception_ptr without knowing either enum,
 * and fall back to what() for foreign exceptions.
 */
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace varnel {
namespace {

// Two small domains that share their numbers, as every component's enumeration starts at 0.
enum class Fruit { apple, pear };
enum class Tool { hammer, saw };

class FruitDomain : public ErrorDomain
{
public:
    FruitDomain()
        : ErrorDomain(QLatin1StringView("Fruit"))
    {
    }
    // Any code other than 0 is named pear, so an out-of-range number still gets a name.
    QString codeName(int code) const override { return code == 0 ? QStringLiteral("apple") : QStringLiteral("pear"); }
    QString userText(const Error &error) const override
    {
        return QStringLiteral("No %1 for %2.").arg(codeName(error.code()), error.subject());
    }
    // Overriding logText makes the log line differ from the user text. ToolDomain does not
    // override it, and the tool case relies on that.
    QString logText(const Error &error) const override { return codeName(error.code()) + QStringLiteral("(…)"); }
};

class ToolDomain : public ErrorDomain
{
public:
    ToolDomain()
        : ErrorDomain(QLatin1StringView("Tool"))
    {
    }
    QString codeName(int code) const override { return code == 0 ? QStringLiteral("hammer") : QStringLiteral("saw"); }
    // Reads detail(), which holds the second constructor argument in the tool case, rather than
    // subject().
    QString userText(const Error &error) const override { return QStringLiteral("Tool: ") + error.detail(); }
};

const ErrorDomain &errorDomain(Fruit)
{
    // A function-local static gives one domain object per enum, created on first use and shared by
    // every Error of that enum.
    static const FruitDomain domain;
    return domain;
}

const ErrorDomain &errorDomain(Tool)
{
    static const ToolDomain domain;
    return domain;
}

TEST(Error, ADomainOfItsOwnIsToldApartAndReadByCodeThatKnowsNoDomain)
{
    const Error pear(Fruit::pear, QString(), 0, QStringLiteral("Ann"));
    EXPECT_TRUE(pear.is(Fruit::pear));
    EXPECT_FALSE(pear.is(Fruit::apple));
    EXPECT_FALSE(pear.is(Tool::saw)); // the same number in another domain
    EXPECT_EQ(pear.codeIn<Fruit>(), Fruit::pear);
    EXPECT_EQ(pear.codeIn<Tool>(), std::nullopt);
    EXPECT_EQ(pear.userText(), QStringLiteral("No pear for Ann."));
    // what() returns the same text as userText(), so a generic std::exception handler shows the
    // user message.
    EXPECT_STREQ(pear.what(), "No pear for Ann.");

    // What reports errors knows none of their domains.
    const auto thrown = [](auto make) {
        try {
            make();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    const std::exception_ptr fruit = thrown([] { throw Error(Fruit::apple, QString(), 0, QStringLiteral("Bo")); });
    EXPECT_EQ(errorLogText(fruit), QStringLiteral("apple(…)"));
    EXPECT_EQ(errorUserText(fruit), QStringLiteral("No apple for Bo."));
    const std::exception_ptr tool = thrown([] { throw Error(Tool::saw, QStringLiteral("blunt")); });
    EXPECT_EQ(errorLogText(tool), QStringLiteral("Tool: blunt")); // the user text unless the domain says otherwise
    EXPECT_TRUE(errorOf(tool)->is(Tool::saw));
    const std::exception_ptr other = thrown([] { throw std::runtime_error("plain"); });
    // A foreign exception falls back to its what() text, and errorOf yields no Error for it.
    EXPECT_EQ(errorLogText(other), QStringLiteral("plain"));
    EXPECT_FALSE(errorOf(other).has_value());
}

} // namespace
} // namespace varnel
