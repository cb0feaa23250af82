/*
 * Checks how XnImageHeader loads, validates and reads back image headers. Helpers serialise an
 * XnPropertySet with a chosen magic and put an eight-byte text head in front of it: "KRbiMH0\n"
 * before a plain body, or "KRbiMH1\n" before a gzip body. complete_header builds a set that passes
 * is_valid(). Table tests damage those bytes or sets with other heads, cut bodies, swapped magics,
 * and missing or retyped properties, then check the load result, the entries left behind,
 * is_valid() and the getters. Loads of huge claimed values go through run_in_child so their
 * processor time and peak memory can be bounded, and the last test checks the HeaderRefusal
 * reported for each refusal.
 */
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/values/xn_image_header.h"
#include "tests/foundation/values/value_test_support.h"
#include "tests/support/child_probe.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace valuetest;

// Returns the bytes set.write() produces for the given magic; taking the magic as an argument lets
// a case put the other header magic into a body.
Bytes serialise_set(XnPropertySet const& set, uint32_t magic)
{
    MemoryOutputStream out;
    StreamWriter writer(out);
    set.write(writer, magic);
    return Bytes(out.data(), out.data_end());
}

// Compresses the whole buffer in a single write. The bytes are copied only after close(), so
// anything the stream emits while closing is part of the result. EXPECT_TRUE records a failed open
// or write without stopping the test.
Bytes gzip(Bytes const& data)
{
    MemoryOutputStream out;
    GzipOutputStream gz;
    EXPECT_TRUE(gz.open(out));
    uint32_t written = 0;
    EXPECT_TRUE(gz.write(static_cast<uint32_t>(data.size()), data.data(), &written));
    gz.close();
    return Bytes(out.data(), out.data_end());
}

// Plain header: the "KRbiMH0\n" head followed directly by the body written with kImageHeaderMagic.
Bytes mh0(XnPropertySet const& set)
{
    return Data().text("KRbiMH0\n").raw(serialise_set(set, kImageHeaderMagic)).bytes();
}

// Compressed header: the "KRbiMH1\n" head followed by the gzipped body. Passing kImageHeaderMagic
// instead of the default builds a body whose magic does not match its head.
Bytes mh1(XnPropertySet const& set, uint32_t magic = kCompressedImageHeaderMagic)
{
    return Data().text("KRbiMH1\n").raw(gzip(serialise_set(set, magic))).bytes();
}

// A header of `levels` levels with every property is_valid() asks for.
XnPropertySet complete_header(uint32_t levels)
{
    XnPropertySet set;
    XnValue value;
    value.set_size(1000, 800);
    set.set(ImageHeaderId::kImageSize, value);
    value.set_uint32(256);
    set.set(ImageHeaderId::kTileSize, value);
    value.set_uint32(levels);
    set.set(ImageHeaderId::kLevelCount, value);
    value.set_guid({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 });
    set.set(ImageHeaderId::kGuid, value);
    value.set_wstring(u"http://example.invalid/image");
    set.set(ImageHeaderId::kLocation, value);
    // The count property still says `levels`, but sizes and grids stop at kMaxLevels, so a count
    // beyond it leaves the higher levels with no entries.
    for (uint32_t level = 0; level < levels && level < ImageHeaderId::kMaxLevels; ++level) {
        // Every level is 8 high. The last is 1000 wide like the image and the others are level + 1
        // wide, so three levels get (1,8), (2,8), (1000,8).
        value.set_size(level + 1 == levels ? 1000 : static_cast<int32_t>(level + 1), 8);
        set.set(ImageHeaderId::level_size(level), value);
        // Level L's grid is (L + 1, 1): with three levels, level 1 has (2,1), the width
        // LoadedHeaderGetters expects.
        value.set_size(static_cast<int32_t>(level + 1), 1);
        set.set(ImageHeaderId::level_grid(level), value);
    }
    return set;
}

struct LoadOutcome {
    bool ok;
    size_t entries;
};

// Reports the entry count whether or not load() succeeded, so a table can see what a refused load
// kept, cleared or left alone.
LoadOutcome load(Bytes const& data, XnImageHeader& header)
{
    MemoryInputStream stream(data.data(), data.data() + data.size());
    bool const ok = header.load(stream);
    return { ok, header.size() };
}

TEST(XnImageHeader, LoadTable)
{
    XnPropertySet const full = complete_header(3);
    Bytes const plain = mh0(full);
    Bytes const compressed = mh1(full);
    // An "MH0" body cut in the middle of its third record (ids ascend: image size, tile size,
    // level count, ...).
    Bytes const cut_plain(plain.begin(), plain.begin() + 8 + 8 + (4 + 2 + 8) + (4 + 2 + 4) + 4 + 3);
    // Each row gives the input bytes, whether load() succeeds, the entry count after it and the
    // expected is_valid().
    struct Case {
        char const* what;
        Bytes data;
        bool ok;
        size_t entries; // after the load; the set held one entry before
        bool valid;
    } const cases[] = {
        { "MH0", plain, true, full.size(), true },
        { "MH1", compressed, true, full.size(), true },
        { "MH2: untouched", Data().text("KRbiMH2\n").raw(serialise_set(full, kImageHeaderMagic)).bytes(),
            false, 1, false },
        { "wrong signature: untouched",
            Data().text("KRbxMH0\n").raw(serialise_set(full, kImageHeaderMagic)).bytes(), false, 1, false },
        { "5 bytes: untouched", Data().text("KRbiM").bytes(), false, 1, false },
        { "MH0 cut mid-record: earlier records kept", cut_plain, false, 2, false },
        { "MH1 with a body that is not gzip: empty",
            Data().text("KRbiMH1\n").raw(serialise_set(full, kImageHeaderMagic)).bytes(), false, 0, false },
        { "MH1 holding the uncompressed magic", mh1(full, kImageHeaderMagic), false, 0, false },
        { "MH0 holding the compressed magic",
            Data().text("KRbiMH0\n").raw(serialise_set(full, kCompressedImageHeaderMagic)).bytes(), false, 0,
            false },
        { "MH1 gzip cut short", Bytes(compressed.begin(), compressed.end() - 30), false, 0, false },
    };
    // Before each load the header holds one unrelated entry at 0x12345, so the expected count
    // tells three outcomes apart. It stays 1 when the load left the header untouched, as with an
    // unknown head or five bytes. It is 0 when the set was emptied and the body then failed at
    // once. Otherwise it is the number of records read in place of the old entry.
    for (auto const& c : cases) {
        XnImageHeader header;
        XnValue before;
        before.set_uint8(1);
        header.set(0x12345, before);
        LoadOutcome const outcome = load(c.data, header);
        EXPECT_EQ(outcome.ok, c.ok) << c.what;
        if (std::string_view(c.what) == "MH1 gzip cut short") {
            EXPECT_LT(outcome.entries, full.size()) << c.what; // how many records inflate is not pinned
        } else {
            EXPECT_EQ(outcome.entries, c.entries) << c.what;
        }
        EXPECT_EQ(header.is_valid(), c.valid) << c.what;
    }
}

// Reads back what complete_header(3) put in: GUID byte 15 is 16, level 2 is the last level and so
// 1000 wide, and level 1's grid is 2 wide. Levels 3 and 0x400 have no entries, so those getters
// return false.
TEST(XnImageHeader, LoadedHeaderGetters)
{
    XnImageHeader header;
    ASSERT_TRUE(load(mh1(complete_header(3)), header).ok);
    XnGuid guid {};
    ASSERT_TRUE(header.get_guid(guid));
    EXPECT_EQ(guid[15], 16);
    uint32_t levels = 0;
    ASSERT_TRUE(header.get_level_count(levels));
    EXPECT_EQ(levels, 3u);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(header.get_level_size(2, width, height));
    EXPECT_EQ(width, 1000);
    ASSERT_TRUE(header.get_level_grid(1, width, height));
    EXPECT_EQ(width, 2);
    EXPECT_FALSE(header.get_level_grid(3, width, height));
    EXPECT_FALSE(header.get_level_size(0x400, width, height));
    uint32_t tile_width = 0, tile_height = 0;
    // A single uint32 tile size of 256 is reported as both the width and the height.
    ASSERT_TRUE(header.get_tile_size(tile_width, tile_height));
    EXPECT_EQ(tile_width, 256u);
    EXPECT_EQ(tile_height, 256u);
    // When absent, the two values read as false and 100. The later steps show that the text "true"
    // turns the first on, a uint32 7 is taken as it is, and text that is not a number falls back
    // to 100 again.
    EXPECT_FALSE(header.get_tiles_without_guid());
    EXPECT_EQ(header.get_value_22(), 100u);

    XnValue value;
    value.set_wstring(u"true");
    header.set(ImageHeaderId::kTilesWithoutGuid, value);
    EXPECT_TRUE(header.get_tiles_without_guid());
    value.set_uint32(7);
    header.set(ImageHeaderId::kValue22, value);
    EXPECT_EQ(header.get_value_22(), 7u);
    value.set_wstring(u"many");
    header.set(ImageHeaderId::kValue22, value);
    EXPECT_EQ(header.get_value_22(), 100u);
}

TEST(XnImageHeader, IsValidTable)
{
    // Both helpers take the set by value and return a changed copy, so each row starts from an
    // unmodified header; without() removes an id the set holds.
    auto with = [](XnPropertySet set, uint32_t id, std::function<void(XnValue&)> const& change) {
        XnValue value;
        change(value);
        set.set(id, value);
        return set;
    };
    auto without = [](XnPropertySet set, uint32_t id) {
        set.erase(set.find(id));
        return set;
    };
    XnPropertySet const three = complete_header(3);
    // From level 0x400 on, the ids of level sizes are those of the grids of level 0 and up;
    // 0x80000C00 is what a loop past 0x400 would ask for as the grid of level 0x400.
    XnPropertySet colliding
        = with(complete_header(0x400), ImageHeaderId::kLevelCount, [](XnValue& v) { v.set_uint32(0x401); });
    // Level 0x400's size id is level 0's grid, which exists, and its grid is added here. Every id
    // a per-level lookup would ask for is therefore present, so the expected refusal rests on the
    // count 0x401 itself.
    colliding = with(colliding, ImageHeaderId::kLevelGridBase + 0x400, [](XnValue& v) { v.set_size(1, 1); });
    struct Case {
        char const* what;
        XnPropertySet set;
        bool valid;
    } const cases[] = {
        { "three complete levels", three, true },
        { "no levels", complete_header(0), true },
        { "0x400 levels", complete_header(0x400), true },
        { "level count 3 without 0x80000802", without(three, 0x80000802), false },
        { "level count 3 without 0x80000400", without(three, 0x80000400), false },
        { "no location", without(three, ImageHeaderId::kLocation), false },
        { "no GUID", without(three, ImageHeaderId::kGuid), false },
        { "no image size", without(three, ImageHeaderId::kImageSize), false },
        { "no tile size", without(three, ImageHeaderId::kTileSize), false },
        { "no level count", without(three, ImageHeaderId::kLevelCount), false },
        { "level count as text",
            with(three, ImageHeaderId::kLevelCount, [](XnValue& v) { v.set_wstring(u"3"); }), true },
        { "level count not a number",
            with(three, ImageHeaderId::kLevelCount, [](XnValue& v) { v.set_wstring(u"x"); }), false },
        { "tile size as text 256",
            with(three, ImageHeaderId::kTileSize, [](XnValue& v) { v.set_wstring(u"256"); }), true },
        { "tile size 0", with(three, ImageHeaderId::kTileSize, [](XnValue& v) { v.set_uint32(0); }), false },
        { "level count past 0x400 with colliding ids", colliding, false },
        { "level count 0xFFFFFFFF",
            with(three, ImageHeaderId::kLevelCount, [](XnValue& v) { v.set_uint32(0xFFFFFFFF); }), false },
    };
    // assign() copies the row's set into the header. The rows show that text which parses as a
    // number ("3", "256") is accepted where a number is needed, while "x", a tile size of 0 and a
    // count of 0xFFFFFFFF are refused.
    for (auto const& c : cases) {
        XnImageHeader header;
        header.assign(c.set);
        EXPECT_EQ(header.is_valid(), c.valid) << c.what;
    }
}

TEST(XnImageHeader, TileSizeStoredAsText)
{
    // A tile size stored as the text "256" is converted on reading and still gives 256 for both
    // sides.
    XnImageHeader header;
    header.assign(complete_header(1));
    XnValue value;
    value.set_wstring(u"256");
    header.set(ImageHeaderId::kTileSize, value);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(header.get_tile_size(width, height));
    EXPECT_EQ(width, 256u);
    EXPECT_EQ(height, 256u);
}

// "MH1" data whose body holds one byte-array value claiming `claimed` bytes, followed by
// `delivered` zero bytes (and the end marker when the value is complete). The zeros are
// compressed as they are written: a few bytes of input per kilobyte of body.
Bytes mh1_with_bytes_value(uint32_t claimed, uint64_t delivered)
{
    MemoryOutputStream out;
    GzipOutputStream gz;
    EXPECT_TRUE(gz.open(out));
    uint32_t written = 0;
    // The body starts with the compressed magic, reserved word 0, the kLocation id, the vt_bytes
    // tag and the claimed length, with no value bytes yet.
    Bytes const head = Data()
                           .u32(kCompressedImageHeaderMagic)
                           .u32(0)
                           .u32(ImageHeaderId::kLocation)
                           .u16(vt_bytes)
                           .u32(claimed)
                           .bytes();
    EXPECT_TRUE(gz.write(uint32_t(head.size()), head.data(), &written));
    // One 64 KiB block of zeros is written repeatedly. A 15 MiB value takes 240 writes of 65536
    // bytes; a delivery that is not a multiple of the block ends with a shorter write.
    Bytes const zeros(1 << 16, 0);
    for (uint64_t left = delivered; left > 0;) {
        uint32_t const n = uint32_t(std::min<uint64_t>(left, zeros.size()));
        EXPECT_TRUE(gz.write(n, zeros.data(), &written));
        left -= n;
    }
    // Only a complete value gets the end marker; a cut value ends where the gzip stream closes.
    if (delivered == claimed) {
        Bytes const end = Data().u32(XnPropertySet::kEndMarker).bytes();
        EXPECT_TRUE(gz.write(uint32_t(end.size()), end.data(), &written));
    }
    gz.close();
    return Data().text("KRbiMH1\n").raw(Bytes(out.data(), out.data_end())).bytes();
}

TEST(XnImageHeader, BodiesBeyondSixteenMegabytesAreRefusedCheaply)
{
    uint32_t const kMiB = 1 << 20;
    // The rows bracket the limit: a whole 15 MiB value loads and a whole 20 MiB value is refused.
    // The cut rows claim 1 GiB or 0xFFFFFFFF bytes and deliver far fewer, the MH0 row only two
    // bytes for id 1.
    struct Case {
        char const* what;
        Bytes data;
        bool ok;
        uint32_t value_bytes; // of the loaded value, when ok
    } const cases[] = {
        { "MH1, a value of 15 MiB: loads", mh1_with_bytes_value(15 * kMiB, 15 * kMiB), true, 15 * kMiB },
        { "MH1, a value of 1 GiB cut after 64 MiB", mh1_with_bytes_value(1u << 30, 64 * kMiB), false, 0 },
        { "MH1, a whole value of 20 MiB", mh1_with_bytes_value(20 * kMiB, 20 * kMiB), false, 0 },
        { "MH1, a value of 4 GiB cut after 100 bytes", mh1_with_bytes_value(0xFFFFFFFF, 100), false, 0 },
        { "MH0, a value of 4 GiB cut after 2 bytes",
            Data()
                .text("KRbiMH0\n")
                .u32(kImageHeaderMagic)
                .u32(0)
                .u32(1)
                .u16(vt_bytes)
                .u32(0xFFFFFFFF)
                .u16(0)
                .bytes(),
            false, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Every input stays under 128 KiB, so any large cost must come from how the loader treats
        // the claimed length, not from the size of the data.
        EXPECT_LT(c.data.size(), 128u * 1024);
        // The callable succeeds only if the load works and the kLocation value holds exactly
        // value_bytes bytes. Even for a claimed 1 GiB or 4 GiB, processor time and peak_mb must
        // stay under 1 and 256.
        auto const run = krbtest::run_in_child([&] {
            XnImageHeader header;
            MemoryInputStream stream(c.data.data(), c.data.data() + c.data.size());
            bool const ok = header.load(stream);
            if (!ok) return false;
            XnValue value;
            return header.get(ImageHeaderId::kLocation, value) && value.bytes()
                && value.bytes()->size() == c.value_bytes;
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.value, c.ok);
        // Processor time: the tests run beside others, under the sanitizers.
        EXPECT_LT(run.cpu_seconds, 1.0) << run.seconds << " s of wall-clock time";
        EXPECT_LT(run.peak_mb, 256);
    }
}

} // namespace

// Header data that is refused says what is wrong with it: the head, where the bytes end, a
// value or a length that no header holds, or the first property that is missing.
TEST(XnImageHeader, ARefusedHeaderSaysWhy)
{
    // A sound two-level plain header; the damaged inputs below are copies of it or are built the
    // same way.
    Bytes const whole = mh0(complete_header(2));
    auto cut_to = [&](size_t size) { return Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(size)); };
    // The first record (the lowest id) begins after the head, magic and reserved word.
    constexpr size_t kFirstTag = 8 + 8 + 4;
    Bytes unknown = whole;
    // Writes tag 99 low byte first, which the row's expected detail 99 confirms.
    unknown[kFirstTag] = 99;
    unknown[kFirstTag + 1] = 0;
    XnPropertySet no_grid = complete_header(2);
    // Only level 1's grid is removed; the row expects LevelWithoutGrid with detail 1.
    no_grid.erase(no_grid.find(ImageHeaderId::level_grid(1)));
    // A set whose only record is a short text. Its length field is then overwritten with
    // 0xF0F0F0F0, far more than the bytes that follow, and that length is the expected detail.
    XnPropertySet huge_text;
    XnValue text;
    text.set_wstring(u"somewhere");
    huge_text.set(ImageHeaderId::kLocation, text);
    Bytes huge = mh0(huge_text);
    // id, tag, then the text's length.
    huge[kFirstTag + 2] = huge[kFirstTag + 3] = huge[kFirstTag + 4] = huge[kFirstTag + 5] = 0xF0;
    struct Case {
        char const* what;
        Bytes data;
        HeaderFault fault;
        uint32_t detail { 0 };
    };
    // The last 4 bytes of a sound body are the end marker. Cutting 4 bytes therefore removes
    // exactly it (NoEndMarker), and cutting 6 ends inside the last record (Cut).
    Case const cases[] = {
        { "another head",
            Data().text("KRbiMH2\n").raw(serialise_set(complete_header(2), kImageHeaderMagic)).bytes(),
            HeaderFault::NotHeader },
        { "cut inside a record", cut_to(whole.size() - 6), HeaderFault::Cut },
        { "without its end marker", cut_to(whole.size() - 4), HeaderFault::NoEndMarker },
        { "a value of type 99", unknown, HeaderFault::UnknownValueType, 99 },
        { "a text longer than the header", huge, HeaderFault::LengthPastEnd, 0xF0F0F0F0u },
        { "another magic", mh1(complete_header(2), kImageHeaderMagic), HeaderFault::BadBody },
        { "no tile grid for level 1", mh0(no_grid), HeaderFault::LevelWithoutGrid, 1 },
        { "no levels at all", mh0(complete_header(0)), HeaderFault::None },
        { "sound", whole, HeaderFault::None },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryInputStream stream(c.data.data(), c.data.data() + c.data.size());
        XnImageHeader header;
        // why starts as Cut with detail 7, a pair no row expects, so a failed load that did not
        // fill it in fails the check.
        HeaderRefusal why { HeaderFault::Cut, 7 };
        bool const loaded = header.load(stream, &why);
        // A failed load's reason comes from why; a loaded header's reason comes from validity().
        HeaderRefusal const refusal = loaded ? header.validity() : why;
        EXPECT_EQ(refusal.fault, c.fault);
        EXPECT_EQ(refusal.detail, c.detail);
        // A load that failed keeps the records before the fault, which may be all it needs.
        if (loaded) {
            // is_valid() must agree with validity(): valid exactly when the fault is None.
            EXPECT_EQ(header.is_valid(), c.fault == HeaderFault::None);
        }
    }
}
