#include "platform/gdi/bitmap.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "viewer/markup/polygon_shape.h"
#include "viewer/markup/rect_shape.h"

#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace platform::gdi;

namespace {

// A 1000 x 1000 image shown at one window pixel per image pixel in a 200 x 200 window whose
// top-left corner is image (0, 0).
CViewGeometry geometry()
{
    CViewGeometry g;
    g.SetWindow({ 0, 0, 200, 200 });
    g.SetUp(1000, 1000, 3);
    g.SetMagnification(4);
    g.SetCentre(100, 100);
    return g;
}

platform::com::Ptr<CPolygonShape> polygon(std::vector<ImagePoint> const& points)
{
    auto p = CPolygonShape::create();
    p->SetPoints(points);
    return p;
}

struct HitCase {
    ImagePoint point;
    bool hit;
};

} // namespace

TEST(MarkupShape, GeometryIsOnePixelPerPixel)
{
    auto const g = geometry();
    EXPECT_EQ(g.ImageToWindow(ImagePoint { 10, 20 }), (Point { 10, 20 }));
    EXPECT_DOUBLE_EQ(g.ImageLength(8), 8.0);
}

TEST(MarkupShape, ConvexPolygonHitTest)
{
    auto const g = geometry();
    auto const square = polygon({ { 10, 10 }, { 100, 10 }, { 100, 100 }, { 10, 100 } });
    HitCase const cases[] = {
        { { 50, 50 }, true }, // inside
        { { 10.5, 99.5 }, true }, // inside near a corner
        { { 55, 10 }, true }, // on the top edge
        { { 100, 40 }, true }, // on the right edge
        { { 10, 10 }, true }, // a vertex
        { { 100, 100 }, true }, // the far vertex
        { { 9.9, 50 }, false }, // just left
        { { 50, 100.1 }, false }, // just below
        { { 150, 50 }, false }, // outside the bounds
    };
    for (auto const& c : cases)
        EXPECT_EQ(square->HitTest(g, c.point), c.hit) << c.point.x << "," << c.point.y;
}

TEST(MarkupShape, ConcavePolygonHitTest)
{
    auto const g = geometry();
    // A "U": the notch (40..70, 10..60) is outside the shape but inside its bounds.
    auto const u = polygon({ { 10, 10 }, { 40, 10 }, { 40, 60 }, { 70, 60 }, { 70, 10 }, { 100, 10 },
        { 100, 100 }, { 10, 100 } });
    HitCase const cases[] = {
        { { 20, 50 }, true }, // left arm
        { { 85, 30 }, true }, // right arm
        { { 55, 80 }, true }, // base
        { { 55, 30 }, false }, // in the notch
        { { 55, 59.9 }, false }, // just above the notch's floor
        { { 55, 60 }, true }, // on the notch's floor
        { { 40, 30 }, true }, // on the notch's left wall
        // On the line of the notch's left wall, below its end: the line's extension is not an
        // edge, and the point lies inside the base anyway.
        { { 40, 80 }, true },
        // On the line of the notch's floor extended beyond the polygon: not on the edge.
        { { 105, 60 }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(u->HitTest(g, c.point), c.hit) << c.point.x << "," << c.point.y;
}

TEST(MarkupShape, EdgeShortcutOnlyWithinTheEdge)
{
    auto const g = geometry();
    // The edge (10,50)-(30,30) lies on the line x + y = 60, which goes on to (40,20): inside the
    // bounds (10..90, 10..50) but above the edge (30,30)-(90,10), so outside the shape.
    auto const s = polygon({ { 10, 50 }, { 30, 30 }, { 90, 10 }, { 90, 50 } });
    HitCase const cases[] = {
        { { 40, 20 }, false }, // on the edge's line beyond its end
        { { 20, 40 }, true }, // on the edge itself
        { { 30, 30 }, true }, // its end
        { { 60, 20 }, true }, // on the next edge
        { { 50, 30 }, true }, // inside
    };
    for (auto const& c : cases)
        EXPECT_EQ(s->HitTest(g, c.point), c.hit) << c.point.x << "," << c.point.y;
}

TEST(MarkupShape, PolygonControlPoints)
{
    auto const g = geometry();
    auto const p = polygon({ { 10, 10 }, { 100, 10 }, { 100, 100 } });
    struct {
        ImagePoint point;
        int index;
    } const cases[] = {
        { { 10, 10 }, 0 },
        { { 105, 15 }, 1 }, // 5,5 away: within 8 pixels
        { { 105, 105 }, 2 },
        { { 100, 108 }, 2 }, // exactly 8 away
        { { 100, 108.1 }, -1 },
        { { 55, 10 }, -1 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(p->HitControlPoint(g, c.point), c.index) << c.point.x << "," << c.point.y;

    p->SetControlPoint(2, { 200, 50 });
    EXPECT_EQ(p->GetBounds(), (ImageRect { 10, 10, 200, 50 }));
    p->MoveControlPoint(0, -5, 0);
    EXPECT_EQ(p->GetBounds().left, 5);
    p->SetControlPoint(3, { 0, 0 }); // out of range: ignored
    p->MoveControlPoint(-1, 1, 1);
    EXPECT_EQ(p->GetPointCount(), 3);
    ImagePoint q;
    EXPECT_FALSE(p->GetControlPoint(3, q));
    p->ParseStyle("/cp-type=none");
    EXPECT_EQ(p->HitControlPoint(g, { 5, 10 }), -1);
}

TEST(MarkupShape, PolygonBoundsMoveAndFewPoints)
{
    auto const p = CPolygonShape::create();
    EXPECT_FALSE(p->SetRect({ 0, 0, 1, 1 }));
    p->AddPoint({ 30, 40 });
    p->AddPoint({ 10, 60 });
    EXPECT_EQ(p->GetBounds(), (ImageRect { 10, 40, 30, 60 }));
    p->MoveTo({ 0, 0 });
    EXPECT_EQ(p->GetBounds(), (ImageRect { 0, 0, 20, 20 }));
    ImagePoint q;
    ASSERT_TRUE(p->GetControlPoint(0, q));
    EXPECT_EQ(q, (ImagePoint { 20, 0 }));
}

TEST(MarkupShape, InvisiblePolygonNeverHits)
{
    auto const g = geometry();
    auto const p = polygon({ { 10, 10 }, { 100, 10 }, { 100, 100 } });
    EXPECT_EQ(p->SetFlags(0, CMarkupShape::kVisible), 0u);
    EXPECT_FALSE(p->HitTest(g, { 90, 20 }));
    EXPECT_EQ(p->SetFlags(5, 0), 5u);
    EXPECT_TRUE(p->HitTest(g, { 90, 20 }));
}

TEST(MarkupShape, RectangleHitTestAndControlPoints)
{
    auto const g = geometry();
    auto const r = CRectShape::create();
    r->SetRect({ 100, 80, 20, 20 }); // given reversed: normalised
    EXPECT_EQ(r->GetBounds(), (ImageRect { 20, 20, 100, 80 }));
    HitCase const cases[] = {
        { { 20, 50 }, true }, // on the left edge
        { { 12, 50 }, true }, // 8 outside the left edge
        { { 11.9, 50 }, false }, { { 28, 50 }, true }, // 8 inside the left edge
        { { 60, 50 }, false }, // the middle is far from every edge
        { { 60, 87 }, true }, { { 108, 88 }, false }, // inside the grown box but more than 8 from the corner
    };
    for (auto const& c : cases)
        EXPECT_EQ(r->HitTest(g, c.point), c.hit) << c.point.x << "," << c.point.y;
    r->ParseStyle("/cp-type=none");
    EXPECT_TRUE(r->HitTest(g, { 60, 50 })); // anywhere inside the grown box
    EXPECT_EQ(r->HitControlPoint(g, { 20, 20 }), -1);
    r->ParseStyle("/cp-type=default");

    struct {
        ImagePoint point;
        int index;
    } const points[] = {
        { { 20, 20 }, 0 },
        { { 60, 20 }, 1 },
        { { 100, 20 }, 2 },
        { { 100, 50 }, 3 },
        { { 100, 80 }, 4 },
        { { 60, 80 }, 5 },
        { { 20, 80 }, 6 },
        { { 20, 50 }, 7 },
        { { 24, 24 }, 0 },
        { { 26, 20 }, 0 },
        { { 26.1, 20 }, -1 },
        { { 60, 50 }, -1 },
    };
    for (auto const& c : points)
        EXPECT_EQ(r->HitControlPoint(g, c.point), c.index) << c.point.x << "," << c.point.y;
}

TEST(MarkupShape, RectangleDragsStopAtTheOppositeEdge)
{
    auto const r = CRectShape::create();
    r->SetRect({ 20, 20, 100, 80 });
    r->SetControlPoint(0, { 150, 120 }); // top-left dragged past bottom-right
    EXPECT_EQ(r->GetBounds(), (ImageRect { 100, 80, 100, 80 }));

    r->SetRect({ 20, 20, 100, 80 });
    r->SetControlPoint(1, { 0, 10 }); // top middle moves the top only
    EXPECT_EQ(r->GetBounds(), (ImageRect { 20, 10, 100, 80 }));
    r->MoveControlPoint(3, 5, 1000); // right middle moves the right only
    EXPECT_EQ(r->GetBounds(), (ImageRect { 20, 10, 105, 80 }));
    r->MoveControlPoint(6, -10, 10);
    EXPECT_EQ(r->GetBounds(), (ImageRect { 10, 10, 105, 90 }));
    r->SetControlPoint(8, { 0, 0 });
    EXPECT_EQ(r->GetBounds(), (ImageRect { 10, 10, 105, 90 }));
    r->Move(1, 2);
    EXPECT_EQ(r->GetBounds(), (ImageRect { 11, 12, 106, 92 }));
    r->MoveTo({ 0, 0 });
    EXPECT_EQ(r->GetBounds(), (ImageRect { 0, 0, 95, 80 }));
}

TEST(MarkupShape, EdgeFlags)
{
    uint32_t const want[] = { 5, 4, 6, 2, 10, 8, 9, 1 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ControlPointEdges(i), want[i]);
    EXPECT_EQ(ControlPointEdges(8), 0u);
    EXPECT_EQ(ControlPointEdges(-1), 0u);
}

TEST(MarkupShape, StylesWrittenItemByItem)
{
    auto const r = CRectShape::create();
    EXPECT_EQ(std::string(r->WriteStyle().c_str()),
        "/cp-frame-color=#FFFFFF /cp-fill-color=#000000 /cp-frame-size=3 /cp-frame-width=1 /cp-type=box "
        "/frame-color=#FF0000 /frame-width=2 ");
    auto const p = CPolygonShape::create();
    EXPECT_EQ(std::string(p->WriteStyle().c_str()),
        "/cp-frame-color=#FFFFFF /cp-fill-color=#000000 /cp-frame-size=3 /cp-frame-width=1 /cp-type=box "
        "/frame-color=#FF0000 /frame-size=0 /fill-color=#0000FF /fill-pattern=0 ");

    p->ParseStyle(
        "/cp-type=HollowCircle /frame-color=#102030 /frame-size=4 /fill-color=#00FF00 /fill-pattern=5 "
        "/cp-frame-size=7");
    CnString const written = p->WriteStyle();
    EXPECT_EQ(std::string(written.c_str()),
        "/cp-frame-color=#FFFFFF /cp-fill-color=#000000 /cp-frame-size=7 /cp-frame-width=1 "
        "/cp-type=hollowcircle "
        "/frame-color=#102030 /frame-size=4 /fill-color=#00FF00 /fill-pattern=5 ");
    // Read back into a fresh polygon: the same style.
    auto const q = CPolygonShape::create();
    q->ParseStyle(written.c_str());
    EXPECT_EQ(std::string(q->WriteStyle().c_str()), std::string(written.c_str()));
    EXPECT_EQ(q->fill_pattern(), 5);

    // "def" and "default" in any case restore defaults; an unknown cp-type leaves it alone.
    q->ParseStyle("/frame-size=DEF /fill-color=Default /cp-type=star /cp-frame-size=default");
    EXPECT_EQ(q->frame_size(), 0);
    EXPECT_EQ(q->control_point_type(), CControlPointShape::kHollowCircle);
    EXPECT_NE(std::string(q->WriteStyle().c_str()).find("/cp-frame-size=3 "), std::string::npos);
    EXPECT_NE(std::string(q->WriteStyle().c_str()).find("/fill-color=#0000FF "), std::string::npos);
}

TEST(MarkupShape, FillPatternOutsideItsRangeIsNone)
{
    struct {
        char const* style;
        int32_t pattern;
    } const cases[] = {
        { "/fill-pattern=7", 7 },
        { "/fill-pattern=9", 0 },
        { "/fill-pattern='-3'", 0 },
        { "/fill-pattern=2147483647", 0 },
        { "/fill-pattern=x", 0 },
    };
    for (auto const& c : cases) {
        auto const p = CPolygonShape::create();
        p->ParseStyle("/fill-pattern=4");
        p->ParseStyle(c.style);
        EXPECT_EQ(p->fill_pattern(), c.pattern) << c.style;
    }
}

TEST(MarkupShape, ShapeIds)
{
    std::regex const form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    auto const p = CPolygonShape::create();
    CnWString const a = AssignNewId(*p);
    EXPECT_TRUE(std::regex_match(a.to_narrow(), form)) << a.to_narrow();
    EXPECT_EQ(p->GetId(), a);
    EXPECT_FALSE(NewShapeId() == a);
}

TEST(MarkupShape, ParamsAreCaseInsensitiveByName)
{
    auto const p = CPolygonShape::create();
    auto const params = platform::com::query<CShapeParams>(static_cast<CMarkupShape*>(p.get()));
    ASSERT_TRUE(params);
    params->Set(CnWString(u"Owner"), CnWString(u"Ann"));
    params->Set(CnWString(u"OWNER"), CnWString(u"Bob"));
    EXPECT_EQ(params->Get(CnWString(u"owner")), CnWString(u"Bob"));
    EXPECT_TRUE(params->Get(CnWString(u"none")).is_empty());
    auto const rect = CRectShape::create();
    EXPECT_FALSE(platform::com::query<CShapeParams>(static_cast<CMarkupShape*>(rect.get())));
}

namespace {

// A memory context over a 24-bit top-down picture of the window, filled with grey.
struct Canvas {
    BitmapPtr bitmap { Bitmap::create_section(200, 200, 24, Orientation::TopDown) };
    std::unique_ptr<DeviceContext> dc = DeviceContext::create_memory();

    Canvas()
    {
        dc->select(bitmap);
        fill_rect(*dc, { 0, 0, 200, 200 }, *Brush::solid(0x808080));
    }
    COLORREF at(int x, int y) const { return bitmap->pixel(x, y); }
    int count(COLORREF colour, Rect const& r) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += at(x, y) == colour;
        return n;
    }
};

} // namespace

TEST(MarkupShape, DrawsARectangleWithItsControlPoints)
{
    auto const g = geometry();
    Canvas canvas;
    auto const r = CRectShape::create();
    r->SetRect({ 20, 20, 100, 80 });
    r->Draw(*canvas.dc, g);
    // A red frame 2 pixels wide inside (20, 20)-(101, 81); the inside is left alone.
    EXPECT_EQ(canvas.at(20, 50), 0x0000FFu);
    EXPECT_EQ(canvas.at(21, 50), 0x0000FFu);
    EXPECT_EQ(canvas.at(22, 50), 0x808080u);
    EXPECT_EQ(canvas.at(100, 50), 0x0000FFu);
    EXPECT_EQ(canvas.at(101, 50), 0x808080u);
    EXPECT_EQ(canvas.at(60, 80), 0x0000FFu);
    EXPECT_EQ(canvas.at(60, 81), 0x808080u);
    EXPECT_EQ(canvas.at(60, 50), 0x808080u);
    EXPECT_EQ(canvas.at(17, 17), 0x808080u); // no control points yet

    r->SetFlags(CMarkupShape::kControlPoints, 0);
    r->Draw(*canvas.dc, g);
    // Boxes of 7 x 7 with a white frame and a black inside at each of the eight points.
    EXPECT_EQ(canvas.at(17, 17), 0xFFFFFFu);
    EXPECT_EQ(canvas.at(23, 23), 0xFFFFFFu);
    EXPECT_EQ(canvas.at(24, 24), 0x808080u);
    EXPECT_EQ(canvas.at(19, 19), 0u);
    EXPECT_EQ(canvas.at(60, 20), 0u); // top middle
    EXPECT_EQ(canvas.at(20, 50), 0u); // left middle
    EXPECT_EQ(canvas.at(100, 80), 0u); // bottom right

    Canvas hidden;
    r->SetFlags(0, CMarkupShape::kVisible);
    r->Draw(*hidden.dc, g);
    EXPECT_EQ(hidden.count(0x808080, { 0, 0, 200, 200 }), 200 * 200);
}

TEST(MarkupShape, DrawsAPolygonByItsStyle)
{
    auto const g = geometry();
    auto const p = polygon({ { 10, 10 }, { 110, 10 }, { 110, 110 }, { 10, 110 } });
    {
        Canvas canvas; // frame 0 and pattern 0: nothing at all
        p->Draw(*canvas.dc, g);
        EXPECT_EQ(canvas.count(0x808080, { 0, 0, 200, 200 }), 200 * 200);
    }
    {
        Canvas canvas;
        p->ParseStyle("/fill-pattern=1 /fill-color=#00FF00");
        p->Draw(*canvas.dc, g);
        EXPECT_EQ(canvas.at(60, 60), 0x00FF00u);
        EXPECT_EQ(canvas.at(5, 60), 0x808080u);
        EXPECT_EQ(canvas.at(150, 150), 0x808080u);
    }
    {
        Canvas canvas;
        p->ParseStyle("/fill-pattern=0 /frame-size=3 /frame-color=#0000FF");
        p->Draw(*canvas.dc, g);
        EXPECT_EQ(canvas.at(60, 60), 0x808080u); // no fill
        EXPECT_EQ(canvas.at(60, 10), 0xFF0000u); // blue frame (COLORREF is 0x00BBGGRR)
        EXPECT_EQ(canvas.at(10, 60), 0xFF0000u);
    }
    {
        Canvas canvas; // a horizontal hatch: lines every 8 rows from the first vertex's row
        canvas.dc->set_bk_mode(TRANSPARENT);
        p->ParseStyle("/fill-pattern=6 /frame-size=0 /fill-color=#FF0000");
        p->Draw(*canvas.dc, g);
        EXPECT_EQ(canvas.at(60, 18), 0x0000FFu);
        EXPECT_EQ(canvas.at(60, 26), 0x0000FFu);
        EXPECT_EQ(canvas.at(60, 27), 0x808080u);
        EXPECT_EQ(canvas.dc->brush_origin(), (Point {})); // the origin is put back
        // Moved by 3 rows, the hatch moves along with the shape.
        Canvas moved;
        moved.dc->set_bk_mode(TRANSPARENT);
        p->Move(0, 3);
        p->Draw(*moved.dc, g);
        EXPECT_EQ(moved.at(60, 21), 0x0000FFu);
        EXPECT_EQ(moved.at(60, 26), 0x808080u);
        p->Move(0, -3);
    }
    {
        Canvas canvas; // two points: nothing
        auto const line = polygon({ { 10, 10 }, { 110, 110 } });
        line->ParseStyle("/fill-pattern=1 /frame-size=5");
        line->Draw(*canvas.dc, g);
        EXPECT_EQ(canvas.count(0x808080, { 0, 0, 200, 200 }), 200 * 200);
        EXPECT_EQ(line->GetBounds(), (ImageRect { 10, 10, 110, 110 }));
    }
    {
        Canvas canvas; // vertices with round control points
        p->ParseStyle("/fill-pattern=0 /frame-size=1 /cp-type=circle /cp-fill-color=#FFFF00");
        p->SetFlags(CMarkupShape::kControlPoints, 0);
        p->Draw(*canvas.dc, g);
        EXPECT_EQ(canvas.at(110, 110), 0x00FFFFu);
        EXPECT_EQ(canvas.at(107, 107), 0x808080u); // outside the circle's corner
    }
}

TEST(MarkupShape, FarAwayAndHugeShapesDrawSafely)
{
    auto const g = geometry();
    Canvas canvas;
    auto const p = polygon({ { -1e300, 5 }, { 1e300, 5 }, { 50, 1e300 } });
    p->ParseStyle("/fill-pattern=3 /frame-size=70000 /cp-frame-size=2147483647 /cp-frame-width=2147483647");
    p->SetFlags(CMarkupShape::kControlPoints, 0);
    p->Draw(*canvas.dc, g);
    auto const r = CRectShape::create();
    r->SetRect({ -1e300, -1e300, 1e300, 1e300 });
    r->ParseStyle("/frame-width=-5 /cp-frame-size=-2147483647");
    r->SetFlags(CMarkupShape::kControlPoints, 0);
    r->Draw(*canvas.dc, g);
    // In the window the triangle is everything below its top edge (y = 5). The frame along that
    // edge is drawn 256 pixels wide, not 70000: the rows down to 133 are red. Below them the
    // cross hatch fills every pixel, blue lines every 8 rows and columns on white; the
    // rectangle around everything, its frame far outside, adds nothing.
    EXPECT_EQ(canvas.count(0x0000FF, { 0, 0, 200, 134 }), 200 * 134);
    int previous_line = -1;
    for (int y = 134; y < 200; ++y) {
        int const blue = canvas.count(0xFF0000, { 0, y, 200, y + 1 });
        ASSERT_EQ(blue + canvas.count(0xFFFFFF, { 0, y, 200, y + 1 }), 200) << y;
        if (blue == 200) {
            if (previous_line >= 0) {
                EXPECT_EQ(y - previous_line, 8);
            }
            previous_line = y;
        } else {
            EXPECT_EQ(blue, 25) << y;
        }
    }
    EXPECT_GE(previous_line, 134 + 8 * 7);
}
