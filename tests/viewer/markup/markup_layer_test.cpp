/*
 * Tests for CMarkupLayer's text script interface, checking each reply, the resulting CLayerList
 * contents and the repaint requests the layer sends. The Session fixture makes a fresh list and
 * RecordingSite for each test and binds the layer to both in SetUp, before any script runs.
 * Scripts are statements split by ';', and one Run call can build a polygon, query it and change
 * it. The last two tests use a layer that is unbound, or bound with no site, to cover error
 * returns and drawing through the list.
 */
#include "platform/gdi/bitmap.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "viewer/markup/markup_layer.h"
#include "viewer/markup/polygon_shape.h"
#include "viewer/markup/rect_shape.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::com::E_FAIL;
using platform::com::S_OK;

// Records what the layer asks the viewer to repaint.
class RecordingSite final : public IMarkupSite {
public:
    // Keeps every rectangle in call order so tests can tell the old bounds from the new; adding
    // the bool counts only the true flags.
    void InvalidateArea(ImageRect const& rect, bool update) override
    {
        areas.push_back(rect);
        updates += update;
    }
    // Counts whole-area repaints; only a "clear" with no ids is seen to cause one.
    void InvalidateClient() override { ++clients; }

    std::vector<ImageRect> areas;
    int updates { 0 };
    int clients { 0 };
};

// Each char becomes one UTF-16 unit, so scripts passed here must stay ASCII.
std::u16string wide(std::string const& s)
{
    return std::u16string(s.begin(), s.end());
}

struct Session : ::testing::Test {
    platform::com::Ptr<CLayerList> list = CLayerList::create();
    RecordingSite site;
    CMarkupLayer layer;

    // Bind must come before any Run; an unbound layer fails methods that need the list.
    void SetUp() override { layer.Bind(list.get(), &site); }

    // Runs a script and answers its reply.
    std::string run(std::string const& script)
    {
        CnWString reply;
        // Run answers S_OK even when the reply is "#error", as the error cases below rely on;
        // EXPECT instead of ASSERT still lets the reply be compared.
        EXPECT_EQ(layer.Run(CnWString(wide(script).c_str()), reply), S_OK);
        return reply.to_narrow();
    }
    std::string names() { return list->GetNames().to_narrow(); }
};

} // namespace

TEST_F(Session, BuildsAPolygonAndAnswersQueries)
{
    EXPECT_EQ(run("polygon; id a1; points 10,10 100,10 100,100; end"), "");
    EXPECT_EQ(run("figs"), "a1");
    EXPECT_EQ(run("get a1 type"), "polygon");
    EXPECT_EQ(run("get a1 id"), "a1");
    // Each pair is printed with six decimals and followed by a space, the last one too.
    EXPECT_EQ(run("get a1 points"), "10.000000,10.000000 100.000000,10.000000 100.000000,100.000000 ");
    EXPECT_EQ(run("get a1 state"), "1");
    // Method and field names match in any case.
    EXPECT_EQ(run("GET a1 STYLE"),
        "/cp-frame-color=#FFFFFF /cp-fill-color=#000000 /cp-frame-size=3 /cp-frame-width=1 /cp-type=box "
        "/frame-color=#FF0000 /frame-size=0 /fill-color=#0000FF /fill-pattern=0 ");
    auto const child = list->Find(CnWString(u"a1"));
    ASSERT_TRUE(child);
    // The bounds are the minimum and maximum of the points: x 10..100, y 10..100.
    EXPECT_EQ(child->GetBounds(), (ImageRect { 10, 10, 100, 100 }));
    EXPECT_FALSE(layer.is_building());
}

TEST_F(Session, RepliesOfEachMethod)
{
    struct Case {
        char const* script;
        char const* reply;
    };
    // Each case runs against a layer holding only the finished polygon p.
    Case const cases[] = {
        { "", "" }, { " , ;;\t", "" }, // separators only: nothing, and the script goes on
        { ";;figs", "p" }, { "foo", "#unknown method" },
        { "figs; foo", "p#unknown method" }, // an unknown method appends
        { "foo; figs", "#unknown method" }, // and stops the script
        { "id x", "#error" }, // no figure
        { "points 1 2", "#error" }, { "param a b", "#error" }, { "style /fill-pattern=1", "#error" },
        { "end", "#error" }, { "polygon; id", "#error" }, { "polygon; param a", "#error" },
        { "get", "#error" }, { "get nobody type", "#error" }, { "get p", "#error" },
        { "get p colour", "#error" }, { "get p param", "#error" }, { "get p param unknown", "" },
        { "set p", "#error" }, { "set p colour 1", "#error" }, { "set p state 1", "#error" },
        { "set p param name", "#error" }, { "set nobody state 1 0", "#error" }, { "clear nobody", "" },
        { "\\", "#unknown method" }, // a lone backslash: an empty method name
        { "figs\\", "p" }, // a trailing backslash ends the token: "figs" still
    };
    ASSERT_EQ(run("polygon; id p; points 1 1 5 1 5 5; end"), "");
    // Clearing and rebuilding p after each case keeps a half-built figure, or a deleted p, from
    // reaching the next case.
    for (auto const& c : cases) {
        EXPECT_EQ(run(c.script), c.reply) << c.script;
        run("clear"); // no figure left over
        run("polygon; id p; points 1 1 5 1 5 5; end");
    }
}

TEST_F(Session, SecondPolygonBeforeEndFailsAndStops)
{
    // Starting a second polygon while one is being built fails the whole script, and "a" is not
    // added either.
    EXPECT_EQ(run("polygon; id a; polygon; id b; points 0 0 1 0 1 1; end"), "#error");
    EXPECT_FALSE(layer.is_building()); // left reset
    EXPECT_EQ(names(), "");
    EXPECT_EQ(run("polygon; id c; end"), ""); // a fresh start works
    EXPECT_EQ(names(), "c");
}

TEST_F(Session, QuotesAndEscapesInArguments)
{
    // Single or double quotes keep spaces, commas and ';' inside one argument; parameter keys
    // match in any case.
    run("polygon; id \"my shape; one\"; points 0 0 4 0 4 4; param 'the key' \"a,b c\"; end");
    EXPECT_EQ(names(), "my shape; one");
    EXPECT_EQ(run("get 'my shape; one' param 'THE KEY'"), "a,b c");
    // A backslash escapes the next character: "\t" becomes a tab and "\," a literal comma.
    run("polygon; id tab\\tbed\\,x; end");
    EXPECT_TRUE(list->Find(CnWString(u"tab\tbed,x")));
    // A quote opened by one character is closed only by the same one.
    run("polygon; id \"it's\"; end");
    EXPECT_TRUE(list->Find(CnWString(u"it's")));
    run("polygon; id a\\;b; end");
    EXPECT_TRUE(list->Find(CnWString(u"a;b")));
    // An unclosed quote runs to the end of the statement and the script.
    run("polygon; id 'open; end");
    EXPECT_TRUE(layer.is_building());
    run("clear");
}

TEST_F(Session, PointsIgnoreAnUnpairedNumber)
{
    // Commas and spaces both separate numbers; the lone 5 has no partner and is dropped.
    run("polygon; id odd; points 1 2, 3 4 5; end");
    EXPECT_EQ(run("get odd points"), "1.000000,2.000000 3.000000,4.000000 ");
    // Words that are not numbers read as 0 and hex is accepted, giving the pairs (15,-2) and
    // (0,16), with abc left unpaired.
    run("polygon; id words; points 1.5e1 -2 x 0x10 abc; end");
    EXPECT_EQ(run("get words points"), "15.000000,-2.000000 0.000000,16.000000 ");
}

TEST_F(Session, EndReplacesAndInvalidatesOldAndNewBounds)
{
    run("polygon; id a; points 10 10 20 10 20 20; end");
    ASSERT_EQ(site.areas.size(), 1u);
    EXPECT_EQ(site.areas[0], (ImageRect { 10, 10, 20, 20 }));
    site.areas.clear();
    // Ending a figure under an id that is already in the list replaces the old shape, repainting
    // its bounds first and then the new ones.
    run("polygon; id a; points 50 50 60 50 60 70; end");
    ASSERT_EQ(site.areas.size(), 2u);
    EXPECT_EQ(site.areas[0], (ImageRect { 10, 10, 20, 20 })); // the old bounds
    EXPECT_EQ(site.areas[1], (ImageRect { 50, 50, 60, 70 })); // the new
    EXPECT_EQ(names(), "a");
    EXPECT_EQ(list->GetCount(), 1u);
}

TEST_F(Session, ClearWithAndWithoutIds)
{
    run("polygon; id a1; points 1 1 2 1 2 2; end; polygon; id a2; points 5 5 6 5 6 6; end;"
        "polygon; id a3; points 7 7 8 7 8 8; end");
    site.areas.clear();
    // Ids that are not found are skipped without an error; each removed shape repaints its own
    // bounds, a2 second.
    EXPECT_EQ(run("clear a1 a2 nobody"), "");
    EXPECT_EQ(names(), "a3");
    ASSERT_EQ(site.areas.size(), 2u);
    EXPECT_EQ(site.areas[1], (ImageRect { 5, 5, 6, 6 }));
    EXPECT_EQ(site.clients, 0);

    // "clear" with no ids also drops the unfinished "b" and repaints the whole client area once.
    run("polygon; id b");
    EXPECT_EQ(run("clear"), "");
    EXPECT_EQ(names(), "");
    EXPECT_EQ(site.clients, 1); // the whole client area
    EXPECT_FALSE(layer.is_building());
}

TEST_F(Session, SetStyleStateAndParam)
{
    run("polygon; id s; points 0 0 10 0 10 10; style '/fill-pattern=1 /fill-color=#00FF00'; param Who me; "
        "end");
    EXPECT_EQ(run("get s param who"), "me");
    site.areas.clear();
    // Setting a style merges into the current one: the fill colour set earlier stays, and the
    // out-of-range pattern 9 reads back as 0; the call repaints once.
    EXPECT_EQ(run("set s style \"/fill-pattern=9 /frame-size=2\"; get s style"),
        "/cp-frame-color=#FFFFFF /cp-fill-color=#000000 /cp-frame-size=3 /cp-frame-width=1 /cp-type=box "
        "/frame-color=#FF0000 /frame-size=2 /fill-color=#00FF00 /fill-pattern=0 ");
    EXPECT_EQ(site.areas.size(), 1u);
    EXPECT_EQ(run("SET s STATE 2 1; get s state"), "2");
    EXPECT_EQ(site.areas.size(), 2u);
    EXPECT_EQ(run("set s param who you; get s param WHO"), "you");
    // A shape another part put into the list answers what a shape can.
    auto const rect = CRectShape::create();
    rect->SetId(CnWString(u"r"));
    ASSERT_TRUE(list->Add(rect.get()));
    EXPECT_EQ(run("get r type"), "polygon");
    EXPECT_EQ(run("get r points"), "");
    EXPECT_EQ(run("set r param a b"), "#error"); // no parameter store
}

TEST_F(Session, CachedShapeFollowsTheList)
{
    run("polygon; id c; points 0 0 1 0 1 1; end");
    EXPECT_EQ(run("get c state"), "1");
    // "end" under the same id replaces the shape; the cache must not answer for the old one.
    run("polygon; id c; points 0 0 2 0 2 2 3 3; end");
    EXPECT_EQ(
        run("get c points"), "0.000000,0.000000 2.000000,0.000000 2.000000,2.000000 3.000000,3.000000 ");
    run("clear c");
    EXPECT_EQ(run("get c id"), "#error");
}

TEST(MarkupLayer, UnboundLayerAnswersErrors)
{
    CMarkupLayer layer;
    CnWString reply;
    // Without a list, "figs" and "end" fail; "polygon" needs no list and "clear" still succeeds.
    EXPECT_EQ(layer.CallMethod(u"figs", reply), E_FAIL);
    EXPECT_EQ(layer.CallMethod(u"polygon", reply), S_OK);
    EXPECT_EQ(layer.CallMethod(u"end", reply), E_FAIL);
    EXPECT_EQ(reply.to_narrow(), "#error");
    EXPECT_EQ(layer.CallMethod(u"clear", reply), S_OK);
    EXPECT_EQ(layer.CallMethod(u"get a id", reply), E_FAIL);
}

TEST(MarkupLayer, ScriptPolygonIsDrawnByTheList)
{
    auto const list = CLayerList::create();
    // Turns kVisible on; the second argument clears nothing.
    list->ChangeFlags(CLayerList::kVisible, 0);
    CMarkupLayer layer;
    layer.Bind(list.get(), nullptr);
    CnWString reply;
    layer.Run(CnWString(u"polygon; id red; points 20 20 80 20 80 80 20 80; style /fill-pattern=1 "
                        u"/fill-color=#FF0000; end"),
        reply);
    // A 100 x 100 window at magnification 4 centred on 50,50 maps one image pixel to one window
    // pixel.
    CViewGeometry g;
    g.SetWindow({ 0, 0, 100, 100 });
    g.SetUp(1000, 1000, 3);
    g.SetMagnification(4);
    g.SetCentre(50, 50);
    auto const bitmap
        = platform::gdi::Bitmap::create_section(100, 100, 24, platform::gdi::Orientation::TopDown);
    auto const dc = platform::gdi::DeviceContext::create_memory();
    dc->select(bitmap);
    platform::gdi::fill_rect(*dc, { 0, 0, 100, 100 }, *platform::gdi::Brush::solid(0x808080));
    list->Draw(*dc, g);
    // Pixels read as 0x00BBGGRR, so red fill shows as 0x0000FF at the square's centre, and
    // (10,50), left of the square, keeps the grey.
    EXPECT_EQ(bitmap->pixel(50, 50), 0x0000FFu);
    EXPECT_EQ(bitmap->pixel(10, 50), 0x808080u);
}
