/*
 * Tests CnOptions, which splits a text of "/key=value" or "-key=value" items into keys stored in
 * upper case and their values. items_of flattens the parsed items into a sorted map, so each table
 * case compares as a whole and item order does not matter. The other tests cover lookup through
 * get: a case-insensitive key, "|"-separated alternatives and a default. They also check that
 * parse replaces all earlier items.
 */
#include "foundation/strings/cn_options.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using Items = std::map<std::string, std::string>;

// The map keeps one entry per key, and out[] overwrites on a repeat, so "/x=1 /X=2" leaves only
// X=2 whichever of the two CnOptions keeps.
Items items_of(char const* text)
{
    Items out;
    CnOptions const options(text);
    for (auto const& [key, value] : options.items())
        out[std::string(key.view())] = std::string(value.view());
    return out;
}

TEST(CnOptions, ParsingTable)
{
    struct Case {
        char const* text;
        Items want;
    };
    Case const cases[] = {
        { "/a=1 /b=2", { { "A", "1" }, { "B", "2" } } }, { "-a=1-b=2", { { "A", "1" }, { "B", "2" } } },
        { "/url=http://host/x", { { "URL", "http:" } } },
        { "/url='http://host/x'", { { "URL", "http://host/x" } } },
        { "/url=\"http://host/x\" /k=v", { { "URL", "http://host/x" }, { "K", "v" } } }, { "/size=-5", {} },
        { "/size=-5 /x=1", { { "5 /X", "1" } } }, // the "-" of -5 starts the next item
        { "/name=\"a b\"", { { "NAME", "a b" } } }, { "/name=' a b '", { { "NAME", "a b" } } },
        { "/name='abc", { { "NAME", "abc" } } }, { "a=b /c=d", { { "C", "d" } } },
        { "/x=1 /X=2", { { "X", "2" } } }, { "/k=", {} }, { "/=v", {} }, { "/k=  /j=2", { { "J", "2" } } },
        { "  /Text-Color = red  ", { { "TEXT-COLOR", "red" } } }, // the key runs from the first "/" to "="
        { "/text_color=#FF0000 /cp-type=2", { { "TEXT_COLOR", "#FF0000" }, { "CP-TYPE", "2" } } },
        { "/a=1-2", { { "A", "1" } } }, // an unquoted value ends at "-"
        { "/a='1-2'", { { "A", "1-2" } } }, { "no items here", {} }, { "", {} }, { nullptr, {} },
        { "/a='x'junk/b=2", { { "A", "x" }, { "B", "2" } } }, { "///=== - - =", { { "//", "==" } } },
        { "=x /a=1", { { "A", "1" } } }, // "=" before the first "/": empty key, dropped
    };
    for (auto const& c : cases)
        EXPECT_EQ(items_of(c.text), c.want) << (c.text ? c.text : "null");
}

TEST(CnOptions, SizeWithNegativeValueStopsParsing)
{
    // The value before "-" is empty, and the rest "-5 /x=1" parses as an item with key "5 /x".
    CnOptions const options("/size=-5 /x=1");
    CnString v;
    // get finds the key whatever its case: the item was stored as "5 /X" and the lookup uses "5
    // /x".
    EXPECT_FALSE(options.get(v, "size"));
    EXPECT_TRUE(options.get(v, "5 /x"));
    EXPECT_EQ(v, "1");
}

TEST(CnOptions, LookupWithAlternatives)
{
    // get tries each "|"-separated name in turn, skipping empty ones as in "||WIDTH|". When none
    // matches it returns false and stores the default, or an empty string when the default is
    // null.
    CnOptions const options("/backcolor=blue /Width=3");
    CnString v;
    EXPECT_TRUE(options.get(v, "bg_color|backcolor", "white"));
    EXPECT_EQ(v, "blue");
    EXPECT_FALSE(options.get(v, "bg_color|background-color", "white"));
    EXPECT_EQ(v, "white");
    EXPECT_FALSE(options.get(v, "bg_color", nullptr));
    EXPECT_EQ(v, "");
    EXPECT_TRUE(options.get(v, "||WIDTH|", nullptr));
    EXPECT_EQ(v, "3");
    EXPECT_TRUE(options.get(v, "width"));
    EXPECT_FALSE(options.get(v, "", "d"));
    EXPECT_EQ(v, "d");
    EXPECT_FALSE(options.get(v, nullptr, "d"));
}

TEST(CnOptions, ReparseClears)
{
    // parse drops every earlier item before reading the new text; a null text leaves no items at
    // all.
    CnOptions options("/a=1");
    options.parse("/b=2");
    CnString v;
    EXPECT_FALSE(options.get(v, "a"));
    EXPECT_TRUE(options.get(v, "b"));
    options.parse(nullptr);
    EXPECT_TRUE(options.items().empty());
}

} // namespace
