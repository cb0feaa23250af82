/*
 * These tests drive CPyramidImage through its life: Open takes an info address while the image is
 * empty, then SetUpFromHeader (or OnHeaderLoaded from another image) builds the levels, and Close
 * returns it to empty. Tiles live in slots of the shared CTileMemory. The Pyramid helper fills
 * slots as a loader would, through GetTileForLoad and StoreTile under tile_lock. GetTileForDraw
 * either returns a loaded slot or builds a fallback picture from a loaded ancestor or from loaded
 * children, and queues missing tiles in three pending lists. SubmitPending passes those lists to a
 * CTileRequestPool, and heap_hook::Fail forces allocation failures to test partial set-ups.
 */
#include "pyramid_test_support.h"
#include "tests/support/heap_hook.h"
#include "viewer/image/tile_loader_pool.h"

#include <gtest/gtest.h>

namespace {

using imagetest::pattern;
using imagetest::Pyramid;
using imagetest::square_levels;

// One Open input: the address, whether Open accepts it, and the expected base address, which is
// the prefix up to and including the last '/' or '|'; on refusal the base stays empty.
struct OpenCase {
    char const* address;
    bool opens;
    char const* base;
};

// The extension match ignores case (".IMI", ".imi", ".Imi"); ".IMH", ".IMIX", a name without the
// dot, a bare name and the empty string are all refused.
OpenCase const kOpenCases[] = {
    { "file:///images/a/a.IMI", true, "file:///images/a/" },
    { "http://127.0.0.1:8080/p/a.imi", true, "http://127.0.0.1:8080/p/" },
    { "file:///images/a.VRK|a.Imi", true, "file:///images/a.VRK|" },
    { "file:///images/a.VRK|in/a.IMI", true, "file:///images/a.VRK|in/" },
    { "file:///images/a/a.IMH", false, "" },
    { "file:///images/a/a.IMIX", false, "" },
    { "file:///images/a/aIMI", false, "" },
    { "a.IMI", false, "" }, // no folder
    { "", false, "" },
};

TEST(PyramidImage, OpenAcceptsInfoAddressesOnly)
{
    for (auto const& c : kOpenCases) {
        // A fresh memory and image each round, so one case's state cannot leak into the next.
        CTileMemory memory(24);
        CPyramidImage image;
        EXPECT_EQ(image.Open(&memory, nullptr, 3, CnString(c.address)), c.opens) << c.address;
        // Open never sets the image up: the state stays 0 whether it accepts the address or not.
        EXPECT_EQ(image.state(), 0);
        EXPECT_STREQ(image.base_address().c_str(), c.base) << c.address;
        if (c.opens) {
            EXPECT_STREQ(image.info_address().c_str(), c.address);
            // The kind passed to Open (3) is kept as given.
            EXPECT_EQ(image.kind(), 3);
        }
    }
    CPyramidImage image;
    // A null tile memory is refused even with a well-formed address.
    EXPECT_FALSE(image.Open(nullptr, nullptr, 0, CnString("file:///a/a.IMI"))) << "no tile memory";
}

TEST(PyramidImage, SetUpFromAHeader)
{
    Pyramid p;
    // Each record is width, height, columns, rows, coarsest first; the image size is taken from
    // the last (finest) level, 19 x 11, which its 4 x 3 grid of 5 x 4 tiles covers (20 x 12).
    std::vector<PyramidLevelRecord> const levels { { 5, 3, 1, 1 }, { 10, 6, 2, 2 }, { 19, 11, 4, 3 } };
    // Level count, tile width, tile height.
    PyramidHeaderRecord const header { 3, 5, 4 };
    XnGuid const guid { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    XnPropertySet properties;
    XnValue mode;
    mode.set_uint32(4);
    // The value stored under this property key comes back as storage_mode (4).
    properties.set(0x8000001C, mode);
    p.image.SetUpFromHeader(&header, levels, &guid, &properties);

    EXPECT_EQ(p.image.state(), 1);
    EXPECT_EQ(p.image.level_count(), 3u);
    EXPECT_EQ(p.image.tile_width(), 5u);
    EXPECT_EQ(p.image.tile_height(), 4u);
    EXPECT_EQ(p.image.tile_row_bytes(), 16u); // 15 rounded up to 16
    // Four rows of 16 bytes give 64.
    EXPECT_EQ(p.image.tile_bytes(), 64u);
    EXPECT_EQ(p.image.image_width(), 19u);
    EXPECT_EQ(p.image.image_height(), 11u);
    EXPECT_EQ(p.image.storage_mode(), 4u);
    EXPECT_EQ(p.image.guid(), guid);
    EXPECT_FALSE(p.image.has_no_guid());
    EXPECT_EQ(p.image.properties().size(), 1u);
    ASSERT_NE(p.image.GetLevel(2), nullptr);
    EXPECT_STREQ(p.image.GetLevel(2)->path().c_str(), "file:///images/photo/2/");
    EXPECT_EQ(p.image.GetLevel(2)->columns(), 4);
    EXPECT_EQ(p.image.GetLevel(2)->rows(), 3);
    // Levels run from 0 to level_count() - 1; index 3 is past the end.
    EXPECT_EQ(p.image.GetLevel(3), nullptr);

    // Without a GUID and properties (an info file): mode 2, no GUID.
    p.image.SetUpFromHeader(&header, levels, nullptr, nullptr);
    EXPECT_EQ(p.image.storage_mode(), 2u);
    EXPECT_TRUE(p.image.has_no_guid());
    EXPECT_EQ(p.image.guid(), XnGuid {});
    EXPECT_TRUE(p.image.properties().empty());
}

// A header and its level records that SetUpFromHeader must reject, with a label for failure
// messages.
struct HostileCase {
    char const* what;
    PyramidHeaderRecord header;
    std::vector<PyramidLevelRecord> levels;
};

TEST(PyramidImage, UnsoundHeadersGiveZeroLevels)
{
    std::vector<PyramidLevelRecord> const one { { 4, 4, 1, 1 } };
    // The limits probed are a zero or too large tile side (4096 is allowed), more than 64 levels,
    // fewer records than the count, and a grid wider than a 16-bit tile coordinate.
    HostileCase const cases[] = {
        { "tile side 0", { 1, 0, 4 }, one },
        { "tile height 0", { 1, 4, 0 }, one },
        { "tile side 70000", { 1, 70000, 70000 }, one },
        { "tile side 4097", { 1, 4097, 4097 }, one },
        { "65 levels", { 65, 4, 4 }, std::vector<PyramidLevelRecord>(65, { 4, 4, 1, 1 }) },
        { "level count 2^32-1", { 0xFFFFFFFF, 4, 4 }, one },
        { "records missing", { 2, 4, 4 }, one },
        { "grid beyond 16 bits", { 1, 4, 4 }, { { 4, 4, 70000, 1 } } },
    };
    for (auto const& c : cases) {
        Pyramid p;
        PyramidHeaderRecord const header = c.header;
        p.image.SetUpFromHeader(&header, c.levels, nullptr, nullptr);
        // A rejected header still moves the image to state 1, but with no levels, so nothing can
        // be drawn, queued or allocated.
        EXPECT_EQ(p.image.state(), 1) << c.what;
        EXPECT_EQ(p.image.level_count(), 0u) << c.what;
        EXPECT_EQ(p.image.tile_width(), 0u) << c.what;
        EXPECT_EQ(p.image.tile_bytes(), 0u) << c.what;
        EXPECT_EQ(p.image.GetTileForDraw(0, 0, 0, true), nullptr) << c.what;
        EXPECT_TRUE(p.image.PendingExact().empty()) << c.what;
        EXPECT_EQ(p.memory.slot_count(), 0u) << c.what;
    }
    // The sound edge: 4096-pixel tiles and 64 levels.
    Pyramid p;
    // Largest accepted tile side and level count, one past each of the rejected cases above.
    p.set_up(4096, square_levels(4096, 1));
    EXPECT_EQ(p.image.level_count(), 1u);
    Pyramid deep;
    deep.set_up(4, std::vector<PyramidLevelRecord>(64, { 4, 4, 1, 1 }));
    EXPECT_EQ(deep.image.level_count(), 64u);
    // A fallback 63 levels below the only loaded tile.
    deep.load(0, 0, 0);
    // Every level here has a 1 x 1 grid, so level 0's only tile is an ancestor of level 63's; by
    // the x × side / 2^(L − shown) rule traced in the four-level test below, x = 0 maps to source
    // pixel (0, 0), so pixel (3, 3) shows pattern(0, 0, 0, 0, 0).
    TileSlot* slot = deep.image.GetTileForDraw(63, 0, 0, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->shown_level, 0u);
    EXPECT_EQ(deep.pixel(slot, 3, 3), pattern(0, 0, 0, 0, 0));
}

TEST(PyramidImage, NoHeaderGivesZeroLevels)
{
    Pyramid p;
    p.image.SetUpFromHeader(nullptr, {}, nullptr, nullptr);
    EXPECT_EQ(p.image.state(), 1);
    EXPECT_EQ(p.image.level_count(), 0u);
    EXPECT_EQ(p.image.GetLevel(0), nullptr);
    EXPECT_FALSE(p.image.HasTile(0, 0, 0));
    EXPECT_EQ(p.image.GetTileForLoad(0, 0, 0), nullptr);
}

// A level 0 tile has no ancestor, and no child is loaded, so the fallback is all zero bytes.
TEST(PyramidImage, FallbackOfALevelZeroTileWithNothingLoadedIsBlack)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 3));
    TileSlot* slot = p.image.GetTileForDraw(0, 0, 0, true);
    ASSERT_NE(slot, nullptr);
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(p.pixel(slot, i, j), (std::array<std::uint8_t, 3> {}));
    // A black fallback keeps kEmpty and shown_level kNoLevel, unlike the pictured fallbacks below.
    EXPECT_EQ(slot->load_state.load(), TileSlot::kEmpty);
    EXPECT_EQ(slot->shown_level, TileSlot::kNoLevel);
    EXPECT_EQ(slot->pin_count.load(), 1) << "levels 0 and 1 are pinned";
}

// A slot made for drawing is pinned on levels 0 and 1 only: those stay for every view.
TEST(PyramidImage, SlotsOfLevelsZeroAndOneArePinned)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 3));
    struct Case {
        std::uint32_t level;
        int pins;
    };
    // Levels 0 and 1 get one pin, level 2 none.
    for (Case const c : { Case { 0, 1 }, Case { 1, 1 }, Case { 2, 0 } }) {
        TileSlot* slot = p.image.GetTileForDraw(c.level, 0, 0, true);
        ASSERT_NE(slot, nullptr) << c.level;
        EXPECT_EQ(slot->pin_count.load(), c.pins) << c.level;
    }
}

// Work bitmaps A and B that cannot be made (their memory refused) leave the image set up with
// its levels but without fallback pictures: a missing slot is neither made nor queued.
TEST(PyramidImage, WithoutWorkBitmapsMissingSlotsAreNotMade)
{
    // A 32-bit screen depth makes the work bitmaps larger than a 24-bit tile.
    Pyramid p(32);
    {
        // A 512-pixel tile at 24 bits: 1536 bytes a row; the screen-depth bitmaps are larger.
        heap_hook::Fail const refuse(1536 * 512, 0);
        p.set_up(512, square_levels(512, 2));
        // Exactly one allocation is refused during this set-up.
        EXPECT_EQ(refuse.failed(), 1);
    }
    EXPECT_EQ(p.image.state(), 1);
    EXPECT_EQ(p.image.level_count(), 2u);
    // With fallback asked for, a missing slot still comes back null because no work bitmap exists
    // to build the picture.
    EXPECT_EQ(p.image.GetTileForDraw(1, 1, 1, true), nullptr);
    EXPECT_EQ(p.image.GetTileForDraw(0, 0, 0, false), nullptr);
    // Neither call above queued anything.
    EXPECT_TRUE(p.image.PendingExact().empty());
    EXPECT_EQ(p.image.GetTileForLoad(0, 0, 0), nullptr);
    EXPECT_EQ(p.memory.slot_count(), 0u);
    // A set-up that can make them draws fallbacks again.
    p.set_up(512, square_levels(512, 2));
    EXPECT_NE(p.image.GetTileForDraw(1, 1, 1, true), nullptr);
}

// A set-up that fails halfway (the second level's memory refused) leaves the image set up with
// zero levels, as after an unreadable header; the next set-up starts afresh.
TEST(PyramidImage, SetUpThatThrowsGivesZeroLevels)
{
    Pyramid p;
    p.set_up(8, square_levels(8, 2));
    // A tile loaded under the old set-up, so the test can check that the failed set-up drops it.
    p.load(1, 1, 1);
    ASSERT_TRUE(p.image.HasTile(1, 1, 1));
    {
        // Refuses the allocation of a CImageLevel during the next set-up; the comment above places
        // it at the second level.
        heap_hook::Fail const refuse(sizeof(CImageLevel), 1);
        p.set_up(4, square_levels(4, 3));
        EXPECT_EQ(refuse.failed(), 1);
    }
    // The failure leaves every size at 0 and no slots, the same result as a rejected header.
    EXPECT_EQ(p.image.state(), 1);
    EXPECT_EQ(p.image.level_count(), 0u);
    EXPECT_EQ(p.image.tile_width(), 0u);
    EXPECT_EQ(p.image.tile_height(), 0u);
    EXPECT_EQ(p.image.tile_bytes(), 0u);
    EXPECT_EQ(p.image.tile_row_bytes(), 0u);
    EXPECT_EQ(p.image.GetLevel(0), nullptr);
    EXPECT_FALSE(p.image.HasTile(1, 1, 1));
    EXPECT_EQ(p.image.GetTileForDraw(0, 0, 0, true), nullptr);
    EXPECT_EQ(p.image.GetTileForLoad(0, 0, 0), nullptr);
    EXPECT_TRUE(p.image.PendingExact().empty());
    EXPECT_EQ(p.memory.slot_count(), 0u);
    // A set-up that succeeds afterwards builds all three levels with no trace of the failed one.
    p.set_up(4, square_levels(4, 3));
    EXPECT_EQ(p.image.level_count(), 3u);
    EXPECT_NE(p.image.GetTileForDraw(2, 3, 3, true), nullptr);
}

TEST(PyramidImage, FallbackShowsTheParentsQuarterEnlarged)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 3));
    p.load(0, 0, 0);
    // Parent pixel (2 + i / 2, 2 + j / 2) fills each 2 x 2 block, e.g. slot pixel (3, 0) shows
    // parent pixel (3, 2).
    TileSlot* slot = p.image.GetTileForDraw(1, 1, 1, true); // the parent's bottom-right quarter
    ASSERT_NE(slot, nullptr);
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(p.pixel(slot, i, j), pattern(0, 0, 0, 2 + i / 2, 2 + j / 2)) << i << "," << j;
    // Built from the direct parent, the slot is marked kFallback and shown_level names the
    // parent's level.
    EXPECT_EQ(slot->load_state.load(), TileSlot::kFallback);
    EXPECT_EQ(slot->shown_level, 0u);
}

TEST(PyramidImage, FallbackShowsTheFourChildrenReduced)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 3));
    // Loads the four level 2 children of level 1 tile (0, 1): x 0 to 1, y 2 to 3.
    for (std::uint16_t y = 2; y < 4; ++y)
        for (std::uint16_t x = 0; x < 2; ++x)
            p.load(2, x, y);
    TileSlot* slot = p.image.GetTileForDraw(1, 0, 1, true);
    ASSERT_NE(slot, nullptr);
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(p.pixel(slot, i, j), pattern(2, i / 2, 2 + j / 2, (i % 2) * 2, (j % 2) * 2))
                << i << "," << j;
    EXPECT_EQ(slot->load_state.load(), TileSlot::kFallback);
    EXPECT_EQ(slot->shown_level, 2u);
}

TEST(PyramidImage, FallbackPrefersTheParentToTheChildren)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 3));
    p.load(0, 0, 0);
    for (std::uint16_t y = 0; y < 2; ++y)
        for (std::uint16_t x = 0; x < 2; ++x)
            p.load(2, x, y);
    // Both the parent and all four children are loaded; the parent is used.
    TileSlot* slot = p.image.GetTileForDraw(1, 0, 0, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->shown_level, 0u);
    // Pixel (3, 3) maps to parent pixel (3 / 2, 3 / 2) = (1, 1).
    EXPECT_EQ(p.pixel(slot, 3, 3), pattern(0, 0, 0, 1, 1));
}

TEST(PyramidImage, FallbackTakesTheNearestCoarserAncestor)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 4));
    p.load(0, 0, 0);
    // Level 3 tile (7, 6): no parent on level 2, no level 1 tile; level 0 covers it with the
    // one-pixel square (7 x 4 / 8, 6 x 4 / 8) = (3, 3).
    TileSlot* slot = p.image.GetTileForDraw(3, 7, 6, true);
    ASSERT_NE(slot, nullptr);
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(p.pixel(slot, i, j), pattern(0, 0, 0, 3, 3));
    EXPECT_EQ(slot->shown_level, 0u);
    // A fallback from an ancestor more than one level up leaves load_state at kEmpty, whereas the
    // direct-parent case sets kFallback.
    EXPECT_EQ(slot->load_state.load(), TileSlot::kEmpty) << "an ancestor's picture leaves the state";

    // A nearer ancestor wins: level 1 tile (1, 1), source (7 mod 4) x 4 / 4 = 3, (6 mod 4) = 2.
    p.load(1, 1, 1);
    slot = p.image.GetTileForDraw(3, 7, 6, true);
    EXPECT_EQ(slot->shown_level, 1u);
    // Slot pixel (0, 0) reads level 1 pixel (3, 2), as traced above.
    EXPECT_EQ(p.pixel(slot, 0, 0), pattern(1, 1, 1, 3, 2));
}

TEST(PyramidImage, ALoadedTileQueuesNothing)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 3));
    TileSlot* loaded = p.load(2, 1, 1);
    // Empties the pending lists so only what the next draw queues is seen.
    p.image.ClearPending();
    EXPECT_EQ(p.image.GetTileForDraw(2, 1, 1, true), loaded);
    EXPECT_TRUE(p.image.PendingExact().empty());
    EXPECT_TRUE(p.image.HasTile(2, 1, 1));
    loaded->add_busy();
    // HasTile is false while the slot is busy, even though it is loaded.
    EXPECT_FALSE(p.image.HasTile(2, 1, 1)) << "busy";
    // drop_busy returns false here because the slot was never released; compare
    // SetUpAgainFreesTheOldSlots, where it returns true.
    EXPECT_FALSE(loaded->drop_busy());
}

TEST(PyramidImage, ATileShowingAFarAncestorQueuesItselfAndTwoAncestors)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 7));
    p.load(1, 1, 0);
    p.image.ClearPending();
    // Level 6 tile (37, 9) lies under level 1 tile (1, 0).
    TileSlot* slot = p.image.GetTileForDraw(6, 37, 9, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->shown_level, 1u);
    EXPECT_EQ(p.image.PendingExact(), (std::vector<TileKey> { { 6, 37, 9 } }));
    // Two levels coarser: (37 >> 2, 9 >> 2) = (9, 2) on level 4; four coarser: (37 >> 4, 9 >> 4) =
    // (2, 0) on level 2, queued because level 2 is finer than the shown level 1.
    EXPECT_EQ(p.image.PendingTwoCoarser(), (std::vector<TileKey> { { 4, 9, 2 } }));
    EXPECT_EQ(p.image.PendingFourCoarser(), (std::vector<TileKey> { { 2, 2, 0 } }));

    // A neighbour under the same ancestors adds only itself.
    p.image.GetTileForDraw(6, 36, 9, true);
    EXPECT_EQ(p.image.PendingExact().size(), 2u);
    EXPECT_EQ(p.image.PendingTwoCoarser().size(), 1u);
    EXPECT_EQ(p.image.PendingFourCoarser().size(), 1u);
}

TEST(PyramidImage, AncestorsAlreadyLoadedOrCloseEnoughAreNotQueued)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 7));
    p.load(2, 2, 0);
    p.image.ClearPending();
    // Shows level 2 through the loaded level-2 ancestor: L-4 = 2 is not coarser than shown.
    TileSlot* slot = p.image.GetTileForDraw(6, 37, 9, true);
    // Level 2 is the shown level, so level 6 − 4 = 2 is not queued, while level 4 is still finer
    // and is queued.
    EXPECT_EQ(slot->shown_level, 2u);
    EXPECT_EQ(p.image.PendingTwoCoarser(), (std::vector<TileKey> { { 4, 9, 2 } }));
    EXPECT_TRUE(p.image.PendingFourCoarser().empty());

    // A black tile (shown level none) queues only itself.
    Pyramid q;
    q.set_up(4, square_levels(4, 7));
    TileSlot* black = q.image.GetTileForDraw(6, 1, 1, true);
    // With nothing loaded there is no shown level to improve on, so no ancestor is queued.
    EXPECT_EQ(black->shown_level, TileSlot::kNoLevel);
    EXPECT_EQ(q.image.PendingExact().size(), 1u);
    EXPECT_TRUE(q.image.PendingTwoCoarser().empty());
    EXPECT_TRUE(q.image.PendingFourCoarser().empty());
    // Without a fallback the missing slot is queued but not created.
    EXPECT_EQ(q.image.GetTileForDraw(6, 2, 2, false), nullptr);
    EXPECT_EQ(q.image.PendingExact().size(), 2u);
    // Outside the grid: nothing.
    EXPECT_EQ(q.image.GetTileForDraw(6, 64, 0, true), nullptr);
    EXPECT_EQ(q.image.PendingExact().size(), 2u);
}

TEST(PyramidImage, SubmitPendingRequestsCoarsestFirstByDepth)
{
    struct Case {
        std::uint32_t depth;
        std::vector<TileKey> expect;
    };
    // Depth 0 submits only the exact tiles, depth 1 adds the two-coarser list, depth 2 the
    // four-coarser list; coarser tiles come first.
    Case const cases[] = {
        { 0, { { 6, 37, 9 }, { 6, 38, 9 } } },
        { 1, { { 4, 9, 2 }, { 6, 37, 9 }, { 6, 38, 9 } } },
        { 2, { { 2, 2, 0 }, { 4, 9, 2 }, { 6, 37, 9 }, { 6, 38, 9 } } },
    };
    for (auto const& c : cases) {
        CTileRequestPool pool;
        Pyramid p(24, &pool);
        p.set_up(4, square_levels(4, 7));
        p.load(1, 1, 0);
        // This request is queued before the submit, and the expectation shows that SubmitPending
        // replaces it rather than appending.
        ASSERT_TRUE(pool.Request(&p.image, 0, 0, 0)); // an old refill, dropped by the next
        p.image.ClearPending();
        p.image.GetTileForDraw(6, 37, 9, true);
        p.image.GetTileForDraw(6, 38, 9, true);
        p.image.SubmitPending(c.depth);
        std::vector<TileKey> got;
        for (TileRequest const& request : pool.QueuedRequests()) {
            EXPECT_EQ(request.image, &p.image);
            got.push_back({ request.level, request.x, request.y });
        }
        EXPECT_EQ(got, c.expect) << "depth " << c.depth;
        // The pool's count matches its queue, so the dropped request is not counted.
        EXPECT_EQ(pool.pending_count(), static_cast<std::int32_t>(c.expect.size()));
    }
}

TEST(PyramidImage, CloseBringsTheImageBackToEmpty)
{
    CTileRequestPool pool;
    Pyramid p(24, &pool);
    p.set_up(4, square_levels(4, 3));
    p.load(2, 1, 1);
    p.image.GetTileForDraw(2, 0, 0, true);
    pool.Request(&p.image, 2, 0, 0);
    // A reusable close clears the image, resets the memory and empties the pool, but leaves both
    // usable.
    p.image.Close(CloseMode::Reusable);

    EXPECT_EQ(p.image.state(), 0);
    EXPECT_EQ(p.image.kind(), 0);
    EXPECT_EQ(p.image.level_count(), 0u);
    EXPECT_EQ(p.image.tile_width(), 0u);
    EXPECT_EQ(p.image.image_width(), 0u);
    EXPECT_TRUE(p.image.base_address().is_empty());
    EXPECT_TRUE(p.image.info_address().is_empty());
    EXPECT_EQ(p.image.tile_memory(), nullptr);
    EXPECT_EQ(p.image.request_pool(), nullptr);
    EXPECT_TRUE(p.image.PendingExact().empty());
    EXPECT_EQ(p.memory.slot_count(), 0u);
    // The budget set by the Pyramid helper is reset to 0.
    EXPECT_EQ(p.memory.budget(), 0u) << "reset";
    EXPECT_FALSE(p.memory.is_closed());
    EXPECT_TRUE(pool.QueuedRequests().empty());
    EXPECT_TRUE(pool.Request(&p.image, 0, 0, 0)) << "a reusable close leaves the pool usable";

    // Ready for the next image.
    EXPECT_TRUE(p.image.Open(&p.memory, &pool, 1, CnString("file:///b/b.IMI")));
    p.set_up(8, square_levels(8, 2));
    EXPECT_EQ(p.image.level_count(), 2u);

    // A final close marks the memory closed and makes the pool refuse all later requests.
    p.image.Close(CloseMode::Final);
    EXPECT_TRUE(p.memory.is_closed());
    EXPECT_FALSE(pool.Request(&p.image, 0, 0, 0)) << "the final close stops the pool for good";
}

TEST(PyramidImage, RequestHeaderNeedsAnOpenedEmptyImage)
{
    CPyramidImage image;
    CTileMemory memory(24);
    // Without an address nothing is queued (the loader is never touched).
    EXPECT_EQ(image.state(), 0);
    ASSERT_TRUE(image.Open(&memory, nullptr, 0, CnString("file:///x/x.IMI")));
    // Even a null header moves the image to state 1.
    image.SetUpFromHeader(nullptr, {}, nullptr, nullptr);
    // Open accepts only an image in state 0, so it must follow a Close once a header has been set
    // up.
    EXPECT_FALSE(image.Open(&memory, nullptr, 0, CnString("file:///x/x.IMI"))) << "set up: not empty";
}

TEST(PyramidImage, ColourFormsRoundTripThroughTheScreenDepth)
{
    // A 32-bit screen depth, so the screen form has four bytes per pixel.
    Pyramid p(32);
    p.set_up(4, square_levels(4, 2));
    TileSlot* slot = p.load(1, 0, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->is_24bit);
    p.image.ToScreenDepth(slot);
    EXPECT_FALSE(slot->is_24bit);
    // The screen form: blue, green, red and a fourth byte per pixel, 16-byte rows.
    EXPECT_EQ(slot->pixels[4 * 2 + 0], pattern(1, 0, 0, 2, 0)[0]);
    // Row 3 starts at byte 16 × 3; pixel 1's red byte is at + 4 × 1 + 2.
    EXPECT_EQ(slot->pixels[16 * 3 + 4 * 1 + 2], pattern(1, 0, 0, 1, 3)[2]);
    p.image.ToDecodeDepth(slot);
    EXPECT_TRUE(slot->is_24bit);
    // The return to 24 bits restores every pixel exactly.
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(p.pixel(slot, i, j), pattern(1, 0, 0, i, j));

    // A fallback built from a screen-form parent into a new 32-bit slot.
    p.image.ToScreenDepth(slot);
    TileSlot* child = nullptr;
    {
        Pyramid q(32);
        q.set_up(4, square_levels(4, 2));
        TileSlot* parent = q.load(0, 0, 0);
        q.image.ToScreenDepth(parent);
        // Level 1 tile (1, 0) is the parent's top-right quarter; the new slot is created in the
        // screen form because the image is 32-bit.
        child = q.image.GetTileForDraw(1, 1, 0, true);
        ASSERT_NE(child, nullptr);
        EXPECT_FALSE(child->is_24bit);
        q.image.ToDecodeDepth(child);
        EXPECT_EQ(q.pixel(child, 0, 0), pattern(0, 0, 0, 2, 0));
        // Slot pixel (3, 3) reads parent pixel (2 + 3 / 2, 0 + 3 / 2) = (3, 1).
        EXPECT_EQ(q.pixel(child, 3, 3), pattern(0, 0, 0, 3, 1));
    }
}

TEST(PyramidImage, AdoptionCopiesTheHeaderAndTheIdleSlots)
{
    Pyramid source;
    XnGuid const guid { 9 };
    PyramidHeaderRecord const header { 3, 4, 4 };
    auto const levels = square_levels(4, 3);
    source.image.SetUpFromHeader(&header, levels, &guid, nullptr);
    source.load(2, 3, 3);
    TileSlot* busy = source.load(2, 0, 0);
    // A busy slot, so adoption must skip it.
    busy->add_busy();

    CTileMemory memory(24);
    CPyramidImage image;
    ASSERT_TRUE(image.Open(&memory, nullptr, 0, CnString("file:///copy/copy.IMI")));
    // Copies the header, the levels and every idle loaded slot from the source image into this
    // one.
    image.OnHeaderLoaded(source.image);
    EXPECT_EQ(image.state(), 1);
    EXPECT_EQ(image.level_count(), 3u);
    // Four pixels of 3 bytes give 12-byte rows, already a multiple of 4, and four rows give 48.
    EXPECT_EQ(image.tile_bytes(), 48u);
    EXPECT_EQ(image.guid(), guid);
    // The source memory's SetBudget(64) appears here as 64 << 20.
    EXPECT_EQ(memory.budget(), 64u << 20) << "the other memory's budget";
    EXPECT_TRUE(image.HasTile(2, 3, 3));
    EXPECT_FALSE(image.HasTile(2, 0, 0)) << "a busy slot is not copied";
    // Level paths are rebuilt from the copy's own base address, not the source's.
    EXPECT_STREQ(image.GetLevel(1)->path().c_str(), "file:///copy/1/");
    TileSlot* copy = image.GetTileForDraw(2, 3, 3, true);
    ASSERT_NE(copy, nullptr);
    // Pixel (1, 2): row 2 at 2 × 12 bytes, pixel 1 at 1 × 3 bytes.
    std::uint8_t const* p = copy->pixels.get() + 2 * 12 + 1 * 3;
    EXPECT_EQ((std::array<std::uint8_t, 3> { p[0], p[1], p[2] }), pattern(2, 3, 3, 1, 2));
    EXPECT_FALSE(busy->drop_busy());
}

TEST(PyramidImage, SetUpAgainFreesTheOldSlots)
{
    Pyramid p;
    p.set_up(4, square_levels(4, 3));
    p.load(2, 1, 1);
    TileSlot* busy = p.load(2, 2, 2);
    busy->add_busy();
    EXPECT_EQ(p.memory.slot_count(), 2u);
    // A new set-up drops every slot, including the busy one, which is marked released rather than
    // deleted.
    p.set_up(8, square_levels(8, 2));
    EXPECT_EQ(p.memory.slot_count(), 0u);
    EXPECT_TRUE(busy->is_released());
    // drop_busy returns true for a released slot, and the caller then deletes it with
    // DeleteOrphan.
    ASSERT_TRUE(busy->drop_busy());
    CTileMemory::DeleteOrphan(busy);
}

} // namespace

// StoreScreenTile swaps buffers with the slot only when byte count, tile size and depth all match;
// otherwise both buffers stay where they were.
TEST(PyramidImage, AScreenFormTileIsExchangedWithTheSlotsBufferOnlyWhenItFits)
{
    Pyramid p(32);
    p.set_up(4, square_levels(4, 2));
    // Held for the whole test, since GetTileForLoad and StoreScreenTile work on slots under
    // tile_lock, as the Pyramid helper's load does.
    std::lock_guard tiles(p.image.tile_lock());
    TileSlot* slot = p.image.GetTileForLoad(1, 1, 0);
    ASSERT_NE(slot, nullptr);
    std::uint32_t const bytes = slot->pixel_bytes;
    // 4 x 4 pixels at 4 bytes each.
    ASSERT_EQ(bytes, 4u * 4 * 4);
    std::uint32_t const shown = slot->shown_level;
    std::uint8_t* const former = slot->pixels.get();

    struct Refused {
        char const* what;
        std::uint32_t bytes;
        std::uint32_t side;
        int bpp;
    };
    Refused const refused[] = {
        { "a buffer of another size", bytes + 4, 4, 32 },
        { "another tile size", bytes, 2, 32 },
        { "another depth", bytes, 4, 24 },
    };
    // Each refused store returns false and leaves the buffer, the slot's pixels and its shown
    // level unchanged.
    for (auto const& r : refused) {
        auto buffer = TileBuffer::Allocate(r.bytes);
        std::uint8_t* const mine = buffer.get();
        EXPECT_FALSE(p.image.StoreScreenTile(slot, buffer, r.bytes, r.side, r.side, r.bpp, 1)) << r.what;
        EXPECT_EQ(buffer.get(), mine) << r.what;
        EXPECT_EQ(slot->pixels.get(), former) << r.what;
        EXPECT_EQ(slot->shown_level, shown) << r.what;
    }

    auto buffer = TileBuffer::Allocate(bytes);
    std::memset(buffer.get(), 0x5A, bytes);
    std::uint8_t* const mine = buffer.get();
    // The last argument becomes the slot's shown level.
    ASSERT_TRUE(p.image.StoreScreenTile(slot, buffer, bytes, 4, 4, 32, 1));
    EXPECT_EQ(slot->pixels.get(), mine);
    EXPECT_EQ(buffer.get(), former) << "the loader gets the slot's former buffer";
    EXPECT_EQ(slot->shown_level, 1u);
    EXPECT_FALSE(slot->is_24bit);
    EXPECT_EQ(slot->pixels[bytes - 1], 0x5A);
}

// A tile that timed out waits for its next try: a paint leaves it out and notes it, NextRetry
// tells when it is due, and once due the retry timer takes it (TakeDueRetries) while the view
// shows it; a tile the view no longer shows, or that no longer waits, is forgotten.
TEST(PyramidImage, TilesThatTimedOutWaitForTheirNextTryWhileTheViewShowsThem)
{
    using namespace std::chrono;
    Pyramid p;
    p.set_up(4, square_levels(4, 3));
    auto const now = steady_clock::now();
    // Puts a drawn slot into the waiting state: a fallback whose load timed out once, due again at
    // `due`.
    auto wait_for_retry = [&](std::uint16_t x, std::uint16_t y, steady_clock::time_point due) {
        TileSlot* slot = p.image.GetTileForDraw(2, x, y, true);
        slot->load_state = TileSlot::kFallback;
        slot->outcome = TileOutcome::TimedOut;
        slot->timeouts = 1;
        slot->retry_at = due;
        return slot;
    };
    std::lock_guard tiles(p.image.tile_lock());
    wait_for_retry(1, 1, now + seconds(30));
    TileSlot* sooner = wait_for_retry(2, 1, now + seconds(15));
    // The view covers the whole 4 x 4 grid of level 2, so both waiting tiles are shown.
    p.image.MarkView(2, 0, 3, 0, 3);
    p.image.ClearPending();
    EXPECT_FALSE(p.image.NextRetry().has_value()) << "nothing noted yet";
    p.image.GetTileForDraw(2, 1, 1, true);
    p.image.GetTileForDraw(2, 2, 1, true);
    // A waiting tile is noted for retry by the draw instead of being queued in PendingExact.
    EXPECT_TRUE(p.image.PendingExact().empty()) << "not asked for during the pause";
    ASSERT_TRUE(p.image.NextRetry().has_value());
    // NextRetry gives the earliest due time among the noted tiles.
    EXPECT_EQ(*p.image.NextRetry(), now + seconds(15));
    EXPECT_TRUE(p.image.TakeDueRetries(now + seconds(14)).empty());
    // A tile is due once the time reaches its retry_at; 14 s is too early, 15 s takes it.
    EXPECT_EQ(p.image.TakeDueRetries(now + seconds(15)), (std::vector<TileKey> { { 2, 2, 1 } }));
    EXPECT_EQ(*p.image.NextRetry(), now + seconds(30)) << "taken once";

    // Claimed by a loader, it no longer waits; out of the view, the other is forgotten.
    p.image.NoteRetry({ 2, 2, 1 });
    sooner->load_state = TileSlot::kLoaded;
    // The view shrinks to tile (3, 3) only, so (1, 1) is no longer shown.
    p.image.MarkView(2, 3, 3, 3, 3);
    // Neither noted tile survives: one is loaded, the other is out of view.
    EXPECT_TRUE(p.image.TakeDueRetries(now + seconds(60)).empty());
    EXPECT_FALSE(p.image.NextRetry().has_value());
    // A paint that shows it again notes it again.
    p.image.MarkView(2, 0, 3, 0, 3);
    p.image.GetTileForDraw(2, 1, 1, true);
    // Once the view covers (1, 1) again, a draw notes it and it is taken at its 30 s due time.
    EXPECT_EQ(p.image.TakeDueRetries(now + seconds(30)), (std::vector<TileKey> { { 2, 1, 1 } }));
}
