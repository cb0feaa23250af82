#include "viewer/resources/viewer_resources.h"

#include "foundation/strings/cn_string.h"
#include "platform/gdi/packed_dib.h"
#include "viewer/resources/little_endian.h"
#include "viewer/resources/version_info.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using platform::base::Language;
using platform::base::StringResource;

constexpr StringResource kNeutralStrings[] = {
    { viewer_res::IDS_NOT_FOUND, "ERROR\n%s\nis not found." },
    { viewer_res::IDS_INVALID_URL, "Invalid Mesh Image URL." },
};
constexpr StringResource kJapaneseStrings[] = {
    { viewer_res::IDS_NOT_FOUND, "エラー\n%s\nが見つかりません。" },
    { viewer_res::IDS_INVALID_URL, "Invalid Mesh Image URL." },
};

// A four-character chunk tag of a RIFF block.
void put_tag(std::vector<std::byte>& out, char const (&tag)[5])
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::byte(tag[i]));
}

// A 32 x 32 monochrome cursor in the form of a cursor resource: the hot spot (two 16-bit
// values), a bitmap-information header of double height, two colours, the XOR rows and the
// AND rows, bottom row first. `art` is 16 rows of 16 characters drawn at twice the size:
// '#' black, '.' white, anything else transparent.
std::vector<std::byte> make_cursor(std::array<std::string_view, 16> const& art, int hot_x, int hot_y)
{
    std::vector<std::byte> out;
    put_le16(out, std::uint32_t(hot_x));
    put_le16(out, std::uint32_t(hot_y));
    put_le32(out, 40);
    put_le32(out, 32);
    put_le32(out, 64);
    put_le16(out, 1);
    put_le16(out, 1);
    for (int i = 0; i < 6; ++i)
        put_le32(out, 0);
    put_le32(out, 0x00000000); // black
    put_le32(out, 0x00FFFFFF); // white
    auto pixel = [&](int x, int y) {
        auto const& row = art[std::size_t(y / 2)];
        std::size_t const col = std::size_t(x / 2);
        return col < row.size() ? row[col] : ' ';
    };
    for (int mask = 0; mask < 2; ++mask) {
        for (int y = 31; y >= 0; --y) {
            for (int byte = 0; byte < 4; ++byte) {
                unsigned bits = 0;
                for (int b = 0; b < 8; ++b) {
                    char const c = pixel(byte * 8 + b, y);
                    bool const on = mask == 0 ? c == '.' : (c != '#' && c != '.');
                    if (on) bits |= 0x80u >> b;
                }
                out.push_back(std::byte(bits));
            }
        }
    }
    return out;
}

constexpr std::array<std::string_view, 16> kHourglass = {
    "############    ",
    "#..........#    ",
    " #........#     ",
    " #.#....#.#     ",
    "  #.#..#.#      ",
    "   #.##.#       ",
    "    #..#        ",
    "    #..#        ",
    "   #....#       ",
    "  #..##..#      ",
    " #..####..#     ",
    " #.######.#     ",
    "#..........#    ",
    "############    ",
    "                ",
    "                ",
};
constexpr std::array<std::string_view, 16> kOpenHand = {
    "      ##        ",
    "   ## #.###     ",
    "  #..##..#.#    ",
    "  #..##..#..#   ",
    "   #..#..#..# # ",
    "   #..#..#..##.#",
    " ## #.......#..#",
    "#..##..........#",
    "#...#.........# ",
    " #............# ",
    "  #...........# ",
    "  #..........#  ",
    "   #.........#  ",
    "    #.......#   ",
    "     #......#   ",
    "     #......#   ",
};
// The rubber band's cursor: a crosshair with a white outline, hot spot at its centre.
constexpr std::array<std::string_view, 16> kCrosshair = {
    "       .        ",
    "      .#.       ",
    "      .#.       ",
    "      .#.       ",
    "      .#.       ",
    "      .#.       ",
    " ..... # .....  ",
    ".######.######. ",
    " ..... # .....  ",
    "      .#.       ",
    "      .#.       ",
    "      .#.       ",
    "      .#.       ",
    "      .#.       ",
    "       .        ",
    "                ",
};
constexpr std::array<std::string_view, 16> kClosedHand = {
    "                ",
    "                ",
    "                ",
    "    ## ## ##    ",
    "   #..#..#..##  ",
    "   #.........#. ",
    "    #.........# ",
    "   ##.........# ",
    "  #...........# ",
    "  #...........# ",
    "  #..........#  ",
    "   #.........#  ",
    "    #.......#   ",
    "     #......#   ",
    "     #......#   ",
    "                ",
};

// The hot spots' cursor: a hand pointing up, hot spot at the fingertip.
constexpr std::array<std::string_view, 16> kPointingHand = {
    "    ##          ",
    "   #..#         ",
    "   #..#         ",
    "   #..#         ",
    "   #..###       ",
    "   #..#..###    ",
    "   #..#..#..##  ",
    "## #..#..#..#.# ",
    "#..#.........#.#",
    "#...#..........#",
    " #.............#",
    "  #............#",
    "   #..........# ",
    "    #.........# ",
    "     #.......#  ",
    "     #########  ",
};

// An animated cursor: a RIFF "ACON" block with its header chunk and the frames of the hourglass
// turning over (the frames are cursor images like make_cursor's, as icon files).
std::vector<std::byte> make_animated_cursor()
{
    std::array<std::string_view, 16> flipped {};
    for (std::size_t i = 0; i < 16; ++i)
        flipped[i] = kHourglass[i < 14 ? 13 - i : i];
    std::vector<std::vector<std::byte>> frames;
    for (auto const* art : { &kHourglass, static_cast<std::array<std::string_view, 16> const*>(&flipped) }) {
        auto cursor = make_cursor(*art, 12, 14);
        std::vector<std::byte> icon;
        put_le16(icon, 0);
        put_le16(icon, 2);
        put_le16(icon, 1);
        icon.push_back(std::byte(32));
        icon.push_back(std::byte(32));
        icon.push_back(std::byte(0));
        icon.push_back(std::byte(0));
        put_le16(icon, 12);
        put_le16(icon, 14);
        put_le32(icon, std::uint32_t(cursor.size() - 4));
        put_le32(icon, 22);
        icon.insert(icon.end(), cursor.begin() + 4, cursor.end());
        frames.push_back(std::move(icon));
    }
    std::vector<std::byte> list;
    put_tag(list, "fram");
    for (auto const& f : frames) {
        put_tag(list, "icon");
        put_le32(list, std::uint32_t(f.size()));
        list.insert(list.end(), f.begin(), f.end());
        if (f.size() % 2) list.push_back(std::byte(0));
    }
    std::vector<std::byte> body;
    put_tag(body, "ACON");
    put_tag(body, "anih");
    put_le32(body, 36);
    put_le32(body, 36); // header size
    put_le32(body, std::uint32_t(frames.size())); // frames
    put_le32(body, std::uint32_t(frames.size())); // steps
    for (int i = 0; i < 4; ++i)
        put_le32(body, 0); // width, height, bits, planes
    put_le32(body, 30); // jiffies per step
    put_le32(body, 1); // icon frames
    put_tag(body, "LIST");
    put_le32(body, std::uint32_t(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    std::vector<std::byte> out;
    put_tag(out, "RIFF");
    put_le32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The logo: an 8-bit gray 285 x 110 picture, white paper with black ink, so that the logo
// element recolours it (ink in the logo colour, paper in the background): a rounded frame, a
// block of four tiles in a middle gray, and the letters "KRB" drawn from a 5 x 7 face at ten
// times the size.
std::vector<std::byte> make_logo()
{
    constexpr int kW = 285, kH = 110;
    constexpr std::uint8_t kPaper = 255, kInk = 0, kTile = 96;
    static constexpr std::array<std::array<std::string_view, 7>, 3> kGlyphs = { {
        { "#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#" },
        { "####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#" },
        { "####.", "#...#", "#...#", "####.", "#...#", "#...#", "####." },
    } };
    std::vector<std::uint8_t> gray(std::size_t(kW * kH), kPaper);
    auto at = [&](int x, int y) -> std::uint8_t& { return gray[std::size_t(y * kW + x)]; };
    // The frame: 4 pixels wide, inset by 2, its corners rounded with a radius of 14.
    constexpr int kInset = 2, kFrame = 4, kRadius = 14;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            int const l = kInset, t = kInset, r = kW - 1 - kInset, b = kH - 1 - kInset;
            if (x < l || x > r || y < t || y > b) continue;
            int const cx = std::clamp(x, l + kRadius, r - kRadius);
            int const cy = std::clamp(y, t + kRadius, b - kRadius);
            double const d = std::hypot(double(x - cx), double(y - cy));
            bool const corner = cx != x && cy != y;
            bool const inside = !corner || d <= kRadius;
            bool const edge = corner ? d > kRadius - kFrame
                                     : (x < l + kFrame || x > r - kFrame || y < t + kFrame || y > b - kFrame);
            if (inside && edge) at(x, y) = kInk;
        }
    }
    // Four tiles, 2 x 2, 18 pixels each with a 4-pixel gap.
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx)
            for (int y = 0; y < 18; ++y)
                for (int x = 0; x < 18; ++x)
                    at(28 + tx * 22 + x, 33 + ty * 22 + y) = kTile;
    for (int letter = 0; letter < 3; ++letter) {
        int const left = 90 + letter * 64, top = 20;
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                if (kGlyphs[std::size_t(letter)][std::size_t(gy)][std::size_t(gx)] != '#') continue;
                for (int dy = 0; dy < 10; ++dy)
                    for (int dx = 0; dx < 10; ++dx)
                        at(left + gx * 10 + dx, top + gy * 10 + dy) = kInk;
            }
    }
    return platform::gdi::pack_gray_dib(kW, kH, gray);
}

struct Artwork {
    std::vector<std::byte> logo = make_logo();
    std::vector<std::byte> busy = make_cursor(kHourglass, 12, 14);
    std::vector<std::byte> busy_animated = make_animated_cursor();
    std::vector<std::byte> grab_open = make_cursor(kOpenHand, 16, 16);
    std::vector<std::byte> grab_closed = make_cursor(kClosedHand, 16, 16);
    std::vector<std::byte> rubber_band = make_cursor(kCrosshair, 15, 15);
    std::vector<std::byte> hot_spot = make_cursor(kPointingHand, 5, 0);
    std::vector<std::byte> version = make_version_resource(viewer_res::kVersionMajor,
        viewer_res::kVersionMinor, viewer_res::kVersionThird, viewer_res::kVersionFourth);
};

platform::base::ModuleHandle register_viewer_resources()
{
    using namespace platform::base;
    auto module = register_module("pexoViewer");
    register_strings(module, Language::Neutral, kNeutralStrings);
    register_strings(module, Language::Japanese, kJapaneseStrings);
    // Compiled-in data of the module: kept for the life of the process.
    static Artwork const* art = new Artwork;
    platform::gdi::register_bitmap(module, viewer_res::IDB_LOGO, art->logo);
    register_resource(module, ResourceKind::Cursor, viewer_res::IDC_BUSY, art->busy);
    register_resource(module, ResourceKind::Cursor, viewer_res::IDC_GRAB_OPEN, art->grab_open);
    register_resource(module, ResourceKind::Cursor, viewer_res::IDC_GRAB_CLOSED, art->grab_closed);
    register_resource(module, ResourceKind::Cursor, viewer_res::IDC_RUBBER_BAND, art->rubber_band);
    register_resource(module, ResourceKind::Cursor, viewer_res::IDC_HOT_SPOT, art->hot_spot);
    register_resource(
        module, std::string(viewer_res::kAniCursorType), viewer_res::IDC_BUSY_ANIMATED, art->busy_animated);
    register_resource(module, ResourceKind::Version, viewer_res::IDV_VERSION, art->version);
    CnString::set_resource_module(module);
    return module;
}

} // namespace

platform::base::ModuleHandle viewer_module()
{
    static platform::base::ModuleHandle const module = register_viewer_resources();
    return module;
}
