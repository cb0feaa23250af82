#include "foundation/strings/xn_call_script.h"
#include "platform/base/codepage.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace cp = platform::base::codepage;

namespace {

struct Call {
    std::string name;
    std::vector<std::string> arguments;
    bool operator==(Call const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Call const& call)
{
    out << call.name << "[";
    for (auto const& a : call.arguments)
        out << "'" << a << "' ";
    return out << "]";
}

std::vector<Call> calls_of(XnCallScript const& script)
{
    std::vector<Call> out;
    for (size_t i = 0; i < script.size(); ++i) {
        Call call { std::string(script.call(i)->name.view()), {} };
        for (auto const& a : script.call(i)->arguments)
            call.arguments.emplace_back(a.view());
        out.push_back(call);
    }
    return out;
}

struct Case {
    std::string text;
    bool ok;
    std::vector<Call> want;
};

void check(std::vector<Case> const& cases)
{
    for (auto const& c : cases) {
        XnCallScript script;
        EXPECT_EQ(script.parse(c.text.c_str()), c.ok) << c.text;
        EXPECT_EQ(calls_of(script), c.want) << c.text;
    }
}

TEST(XnCallScript, Table)
{
    check({
        { "Zoom(2);Move( 10 , 20 );", true, { { "zoom", { "2" } }, { "move", { "10", "20" } } } },
        { "refresh;", true, { { "refresh", {} } } },
        { "say('a,b'); ", true, { { "say", { "a,b" } } } },
        { "say(\"x)y\", 'z');", true, { { "say", { "x)y", "z" } } } },
        { "f(,);", true, { { "f", { "", "" } } } },
        { "f(1)", false, { { "f", { "1" } } } },
        { "f(1) junk ; g();", true, { { "f", { "1" } }, { "g", {} } } },
        { "say('abc);", false, { { "say", { "abc);" } } } },
        { "  'f(1);'  ", true, { { "f", { "1" } } } },
        { "f(   );", true, { { "f", {} } } },
        { "f(1); g(2)", false, { { "f", { "1" } }, { "g", { "2" } } } },
        { "no call here", false, {} },
        { "f(", false, { { "f", {} } } },
        { "f(1", false, { { "f", { "1" } } } },
        { "", true, {} },
        { ";", true, { { "", {} } } },
    });
}

// A ";" before the first "(" ends a call without parentheses there; without that rule the
// text parsed as one call named "refresh; zoom".
TEST(XnCallScript, CallWithoutParenthesesBeforeAnother)
{
    check({
        { "refresh; zoom(2);", true, { { "refresh", {} }, { "zoom", { "2" } } } },
        { "a; b; c(x);", true, { { "a", {} }, { "b", {} }, { "c", { "x" } } } },
        { "stop;go", false, { { "stop", {} } } },
    });
}

TEST(XnCallScript, IdeographicSpacesAndQuotesOnlyGiveAnEmptyList)
{
    std::string const ideographic = cp::to_narrow(u"\u3000");
    check({ { ideographic + "'\"" + ideographic, true, {} } });
    // The ideographic space is stripped from arguments too.
    check({ { "f(" + ideographic + "x" + ideographic + ");", true, { { "f", { "x" } } } } });
}

TEST(XnCallScript, Cp932IdeographicSpace)
{
    cp::set_active(cp::CodePage::Cp932);
    check({
        { "\x81\x40'\x81\x40", true, {} },
        { "f(\x81\x40x\x81\x40);", true, { { "f", { "x" } } } },
        // A trail byte equal to "(" or ";" is not a separator: 0x83 0x28 is not a CP932 pair
        // (0x28 is no trail byte), but 0x83 0x40 ("ァ") keeps its 0x40 away from the strip set.
        { "f(\x83\x40);", true, { { "f", { "\x83\x40" } } } },
    });
    cp::set_active(cp::CodePage::Utf8);
}

TEST(XnCallScript, ArgumentsAndLifetime)
{
    XnCallPtr kept;
    {
        XnCallScript script("move(10, 20);");
        kept = script.call(0);
        EXPECT_FALSE(script.call(1));
        CnString arg;
        EXPECT_TRUE(kept->argument(arg, 1));
        EXPECT_EQ(arg, "20");
        EXPECT_FALSE(kept->argument(arg, 2));
        EXPECT_EQ(arg, "");
        script.clear();
        EXPECT_EQ(script.size(), 0u);
    }
    EXPECT_EQ(kept->name, "move"); // a call outlives the script while it is held
}

} // namespace
