/*
 * Tests cursor handles. For a given system or module cursor id, load_cursor hands out the same
 * shared handle each time; destroy_cursor reports success on such a handle but leaves it alive.
 * create_cursor_from_resource instead makes a fresh handle on each call, and destroy_cursor really
 * frees it, only once. get_cursor_info tells these kinds apart, and set_cursor/get_cursor follow
 * the current cursor, which is cleared when that cursor is destroyed.
 */
#include "platform/base/resources.h"
#include "platform/ui/cursor.h"

#include <array>
#include <gtest/gtest.h>

using namespace platform::ui;
namespace base = platform::base;

namespace {

// Data that create_cursor_from_resource accepts.
constexpr std::array<std::byte, 16> kAniCursor { std::byte('R'), std::byte('I'), std::byte('F'),
    std::byte('F'), std::byte(8), std::byte(0), std::byte(0), std::byte(0), std::byte('A'), std::byte('C'),
    std::byte('O'), std::byte('N'), std::byte(0), std::byte(0), std::byte(0), std::byte(0) };
// Registered below as a module cursor resource, yet refused by create_cursor_from_resource, so the
// same bytes exercise both paths.
constexpr std::array<std::byte, 4> kCursorBytes { std::byte(0), std::byte(0), std::byte(2), std::byte(0) };

} // namespace

TEST(Cursor, SystemAndModuleCursorsByIdAreSharedHandles)
{
    struct Case {
        int id;
        bool known;
    } const cases[]
        = { { IDC_ARROW, true }, { IDC_HAND, true }, { IDC_SIZEALL, true }, { 30001, false }, { 0, false } };
    for (auto const& c : cases) {
        Hcursor const h = load_cursor(nullptr, c.id);
        EXPECT_EQ(h != Hcursor::null, c.known) << c.id;
        if (!c.known) continue;
        // A second load of the same id returns the identical handle, not a new one.
        EXPECT_EQ(load_cursor(nullptr, c.id), h);
        auto info = get_cursor_info(h);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->kind, CursorInfo::Kind::System);
        EXPECT_EQ(info->id, c.id);
        // Destroying a shared handle reports success, but the info lookup that follows shows it
        // still exists.
        EXPECT_TRUE(destroy_cursor(h)); // shared: stays
        EXPECT_TRUE(get_cursor_info(h));
    }

    auto module = base::register_module("krb_cursor_test_module");
    base::register_resource(module, base::ResourceKind::Cursor, 216, kCursorBytes);
    Hcursor const grab = load_cursor(module, 216);
    ASSERT_NE(grab, Hcursor::null);
    EXPECT_EQ(load_cursor(module, 216), grab);
    // Only id 216 was registered in this module, so 217 yields null.
    EXPECT_EQ(load_cursor(module, 217), Hcursor::null);
    EXPECT_EQ(get_cursor_info(grab)->kind, CursorInfo::Kind::Module);
    EXPECT_EQ(get_cursor_info(grab)->module, module);
}

TEST(Cursor, AnimatedCursorsComeFromRiffDataAndAreFreedByTheirOwner)
{
    // Empty data and kCursorBytes are both refused.
    EXPECT_EQ(create_cursor_from_resource({}), Hcursor::null);
    EXPECT_EQ(create_cursor_from_resource(std::span(kCursorBytes)), Hcursor::null);
    Hcursor const a = create_cursor_from_resource(kAniCursor);
    Hcursor const b = create_cursor_from_resource(kAniCursor);
    ASSERT_NE(a, Hcursor::null);
    // Identical data still gives a distinct handle on each call.
    EXPECT_NE(a, b);
    // set_cursor returns the previous current cursor, null here.
    EXPECT_EQ(set_cursor(a), Hcursor::null);
    EXPECT_EQ(get_cursor(), a);
    EXPECT_TRUE(destroy_cursor(a));
    // A created handle is freed once; the second destroy fails.
    EXPECT_FALSE(destroy_cursor(a));
    EXPECT_EQ(get_cursor(), Hcursor::null); // the current cursor went with it
    EXPECT_FALSE(get_cursor_info(a));
    EXPECT_TRUE(destroy_cursor(b));
    // An unknown handle value is refused: null comes back and the current cursor stays null.
    EXPECT_EQ(set_cursor(Hcursor(0x7FFFFFF0u)), Hcursor::null); // not a cursor: nothing changes
}
