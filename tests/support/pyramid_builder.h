#pragma once

// Test support: writes a tiled image pyramid (header, info file, tiles) from a picture, the way
// the viewer's header loader and tile loaders and the loader library's readers expect it, and
// hands back everything a test needs to check what they read.
//
// Layout. For an image named N built under a parent folder P:
//   folder store:    P/N/N.IMH, P/N/N.IMF, P/N/N.IMI (optional), P/N/<tile path>
//   container store: P/N/N.VRK holding the inner files N.IMH, N.IMF, N.IMI (optional), <tile path>
// so the viewer's address is P/N/N.IMI or P/N/N.VRK|N.IMI, and the loader's location is P/N or
// P/N| (see BuiltPyramid). With alternate_form the image folder is P/N/N instead of P/N (the
// loader's alternate form of the same location). Tile path: "%d/%X%X/%X%X/%X%X/%X%X.%s" with
// the level, the column's and the row's hexadecimal digits from the highest, and "jpg" in
// storage mode 4, else "IM".
//
// Pyramid. Level 0 is the coarsest, the last level is the picture itself. Each coarser level is
// halve_picture() of the next finer one: sizes (w + 1) / 2 x (h + 1) / 2, each pixel the rounded
// 2 x 2 box mean (test_picture.h). Levels are added until the coarsest level fits in one tile
// (width and height <= tile size); a picture that fits in one tile has one level. A level of
// w x h pixels has ceil(w / tile) columns and ceil(h / tile) rows.
//
// Tiles. Every tile is coded at the full tile size (tile x tile pixels): the tile decoder
// decodes every tile at the header's tile size. The part of an edge tile beyond the level's
// width or height repeats the level's last column and row (or holds a chosen colour). Files:
//   storage mode 4: the whole file is one baseline JPEG made by libjpeg (the "TJS1" codec);
//   other modes:    4-byte codec id, then the image GUID (16 bytes, unless the tiles carry
//                   none), then the codec's payload, encoded from rows of tile_row_bytes()
//                   (3 x tile rounded up to 4, the rows readers decode into; "RdaW" and
//                   "ZLib" store that padding, as 0 bytes).
// Option jpeg_edge_tiles_cropped makes mode-4 edge tiles only as large as the picture part.
//
// Checking. BuiltPyramid keeps each level's pixels and each tile file's bytes: decoded_tile()
// is what a loader must produce exactly (same codec, same decoder), expected_tile() the pixels
// before encoding, and max_error how far the codec strayed from them on this content (0 for
// lossless codecs). tile_matches() compares a loaded tile buffer with either.
//
// Example:
//   krbtest::TempDir dir;
//   krbtest::PyramidOptions o;
//   o.storage_mode = 4; // ".jpg" tiles
//   auto photo = krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, { 4 }); // 1410 x 793
//   krbtest::BuiltPyramid p = krbtest::build_pyramid(photo, dir.path(), o);
//   open(p.info_address());                  // or: PyramidServer server(p); server.info_address(p)
//   EXPECT_TRUE(p.tile_matches(level, x, y, slot_pixels, p.tile_row_bytes()));
//
// Header (".IMH"): "KRbi", "MH0\n" and a property set with magic 0x19642600, or "MH1\n" and a
// gzip stream of a set with magic 0x19701027. Properties: image size (vt_size of the finest
// level), tile size (uint32), level count (uint32), GUID (vt_guid), location (text), tiles
// without GUID (bool), storage mode (uint32, unless left out), per level its size and grid
// (vt_size). edit_header may change the set before it is written.
//
// Image file (".IMF"): beside the header, as every image of the system carries one; its
// content is the image's own (the image download jobs copy it byte for byte and nothing reads
// it). The builder writes the 16-byte image GUID followed by the image name.
//
// Info file (".IMI"): uint32 level count, uint16 tile width, uint16 tile height, then per level
// (coarsest first) uint32 width, uint32 height, uint16 columns, uint16 rows, 4 zero bytes. An
// image read from its info file has no GUID and storage mode 2, so a pyramid built without
// ".IMH" writes tiles without GUID (and refuses storage mode 4).

#include "foundation/codecs/codec_id.h"
#include "foundation/values/xn_value_type.h"
#include "tests/support/test_picture.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class XnPropertySet;

namespace krbtest {

class HttpServer;

enum class PyramidStore {
    Folder, // files in P/N/
    Container, // inner files of P/N/N.VRK
    Memory, // nothing written: the files stay in the BuiltPyramid (serve them with PyramidServer)
};

struct PyramidOptions {
    std::string name { "pic" }; // image name N (file names N.IMH, N.IMI, N.VRK)
    PyramidStore store { PyramidStore::Folder };
    bool alternate_form { false }; // the image folder is P/N/N (else P/N)
    std::uint32_t tile_size { 256 }; // tiles are square; 4 or 8 make small test pyramids
    // Codec of "IM" tiles: any registered encoding codec ("RdaW", "TJS1", "TJS0", "ZLib",
    // "SnlZ", "Pal0", "Pal1", "MQZL", and for gray pictures "SglZ", "ZLig", "MgZL").
    // Ignored in storage mode 4 (always JPEG).
    CodecId codec { kCodecRaw };
    // Header property 0x8000001C; 4 = plain ".jpg" JPEG tiles, anything else "IM" tiles.
    std::uint32_t storage_mode { 2 };
    bool write_storage_mode { true }; // false: the header has no 0x8000001C (readers assume 2)
    int quality { 90 }; // JPEG quality of "TJS1", "TJS0" and mode 4 (1..100)
    // The codec's own parameter record (e.g. CPal1Compressor::Params,
    // CGrayBlockPaletteCompressor::Params), used instead of the quality record; null: the
    // quality for the JPEG codecs, the defaults for the others. Must stay valid during the build.
    void const* codec_params { nullptr };
    bool compressed_header { false }; // "MH1\n" (gzip body) instead of "MH0\n"
    bool tiles_carry_guid { true }; // false: header 0x80000017 = true, tiles without GUID
    bool write_header { true }; // write N.IMH
    bool write_info { false }; // write N.IMI
    bool write_imf { true }; // write N.IMF
    bool jpeg_edge_tiles_cropped { false }; // mode 4 only: edge tiles only as large as the picture
    // The part of an edge tile beyond the level: the level's last column and row repeated
    // (the default; keeps JPEG tiles free of ringing at the image edge), or one colour.
    bool pad_with_colour { false };
    std::uint8_t pad_blue { 0 }, pad_green { 0 }, pad_red { 0 }; // the colour of pad_with_colour
    // The image GUID; all zero: one derived from the picture's pixels, the name and the cut
    // (tile size, codec, storage mode, quality), so that two pictures never share one.
    XnGuid guid {};
    std::string location; // header 0x80000015; empty: the name
    // Called with the header's property set just before it is written (add, change or erase
    // properties to make odd or hostile headers).
    std::function<void(XnPropertySet&)> edit_header;
    // Check every tile by decoding the written bytes with the foundation's TileDecoder (fills
    // BuiltPyramid::max_error). Throws when a tile does not decode.
    bool verify { true };
    // Threads that encode (and verify) tiles; 1 encodes on the caller's thread. Files are
    // written in the same order whatever the count.
    unsigned threads { 1 };
};

// One level of a built pyramid (index 0 = coarsest).
struct PyramidLevel {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t columns { 0 };
    std::uint32_t rows { 0 };
    Picture picture; // the level's pixels before encoding (width x height); empty when synthetic
};

// What build_pyramid wrote. Copyable; const member functions may be called from any thread.
class BuiltPyramid {
public:
    PyramidOptions options; // as given (guid and location filled in)
    std::filesystem::path parent; // P
    std::filesystem::path folder; // the image folder: P/N, or P/N/N in the alternate form
    XnGuid guid {};
    std::uint32_t tile_size { 0 };
    std::uint32_t storage_mode { 2 }; // as the readers see it: 2 without header, else the option
    bool tiles_without_guid { false };
    bool lossless { true }; // the tiles' codec keeps pixels exactly
    std::vector<PyramidLevel> levels;
    // With verify: the largest channel difference between any level's pixels and its decoded
    // tiles, over the picture part (padding not counted); 0 for lossless codecs.
    int max_error { 0 };
    std::uint64_t total_tile_bytes { 0 };

    bool synthetic { false }; // made by build_synthetic_pyramid: tiles repeat a few variants

    std::uint32_t level_count() const { return static_cast<std::uint32_t>(levels.size()); }
    std::uint32_t finest() const { return level_count() - 1; }
    std::size_t tile_count() const;
    // Tile row bytes the viewer uses for 24-bit tiles: 3 x tile size rounded up to 4.
    std::uint32_t tile_row_bytes() const { return (3 * tile_size + 3) & ~3u; }

    // Addresses (plain POSIX paths, which the foundation reads as drive paths).
    // The viewer's image address: P/N/N.IMI (folder) or P/N/N.VRK|N.IMI (container).
    std::string info_address() const;
    // The header's address: P/N/N.IMH or P/N/N.VRK|N.IMH.
    std::string header_address() const;
    // The base the tile paths are appended to: "P/N/" or "P/N/N.VRK|".
    std::string base_address() const;
    // The loader library's location: P/N (folder) or P/N| (container), in either form.
    std::string loader_location() const;
    // The container file <image folder>/N.VRK (empty for the other stores).
    std::string container_path() const;
    // Names inside the store: "N.IMH", "N.IMI".
    std::string header_name() const { return options.name + ".IMH"; }
    std::string info_name() const { return options.name + ".IMI"; }
    std::string imf_name() const { return options.name + ".IMF"; }

    // "%d/%X%X/%X%X/%X%X/%X%X.%s" for this image's storage mode.
    std::string tile_path(std::uint32_t level, std::uint32_t x, std::uint32_t y) const;
    std::string tile_address(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
    {
        return base_address() + tile_path(level, x, y);
    }
    // Path of a file of the pyramid below P (as served over HTTP): "N/" (or "N/N/") + relative.
    std::string served_path(std::string const& relative) const;

    // The tile as coded: tile_size x tile_size pixels of the level's picture, padded (for a
    // synthetic pyramid: its variant picture).
    Picture expected_tile(std::uint32_t level, std::uint32_t x, std::uint32_t y) const;
    // The tile file's bytes as written.
    std::vector<std::uint8_t> const& tile_file(std::uint32_t level, std::uint32_t x, std::uint32_t y) const;
    // The header and info file bytes as written (empty when not written).
    std::vector<std::uint8_t> const& header_file() const;
    std::vector<std::uint8_t> const& info_file() const;
    std::vector<std::uint8_t> const& imf_file() const;
    // Every file of the pyramid by its name in the store (header, image file, info file, tiles), in writing
    // order, e.g. to serve or copy it.
    void for_each_file(
        std::function<void(std::string const& name, std::vector<std::uint8_t> const& bytes)> const& visit)
        const;
    // The tile file decoded by the foundation's TileDecoder at the full tile size (what a
    // loader must produce; equal to expected_tile() for lossless codecs). A cropped mode-4 edge
    // tile leaves the rest of the tile at 0. Throws when it does not decode.
    Picture decoded_tile(std::uint32_t level, std::uint32_t x, std::uint32_t y) const;
    // The whole level as readers show it: every tile decoded and put in place, cropped to the
    // level's size (equal to levels[level].picture for lossless codecs). Throws as decoded_tile.
    Picture decoded_level(std::uint32_t level) const;
    // Whether `rows` (tile_size x tile_size pixels, `stride` bytes apart) hold this tile: equal
    // to decoded_tile() over the part inside the level, and, when `tolerance` >= 0, within
    // `tolerance` of expected_tile() there instead. Padding is not compared.
    bool tile_matches(std::uint32_t level, std::uint32_t x, std::uint32_t y, std::uint8_t const* rows,
        std::uint32_t stride, int tolerance = -1) const;
    // The part of the tile that lies inside the level (width, height in pixels).
    std::uint32_t tile_width_inside(std::uint32_t level, std::uint32_t x) const;
    std::uint32_t tile_height_inside(std::uint32_t level, std::uint32_t y) const;

    // The tile's position in writing order (levels from the coarsest, rows, columns); throws
    // std::out_of_range for a tile outside the grid.
    std::size_t tile_index(std::uint32_t level, std::uint32_t x, std::uint32_t y) const;

    struct Files; // the written bytes, shared by copies

private:
    friend class PyramidWriter;
    std::vector<std::size_t> m_level_first; // index of each level's first tile
    std::shared_ptr<Files const> m_files;
};

// Builds the pyramid of `picture` below `parent` (created when missing; the image folder and
// everything in it is replaced). Throws std::invalid_argument for unusable options (tile size 0
// or above 4096, an empty picture, an unknown or non-encoding codec, mode 4 without header) and
// std::runtime_error when a codec refuses a tile (e.g. a gray-only codec on a colour picture) or
// a file or the container cannot be written.
BuiltPyramid build_pyramid(
    Picture const& picture, std::filesystem::path const& parent, PyramidOptions const& options = {});

// A pyramid of any size (up to 65535 columns and rows) without a picture behind it, for tests
// and benchmarks that need many distinct tiles: the level geometry follows the same rule, and
// tile (l, x, y) shows variant (l + 3x + 5y) mod `variants` of gradient_picture(tile, tile, seed
// 1 + variant); each variant is encoded once. With the Memory store nothing is written (a
// 32768 x 32768 image has 21 845 tiles); serve it with PyramidServer. Throws as build_pyramid,
// and std::invalid_argument for a level grid beyond 65535, `variants` 0 or cropped JPEG edge
// tiles.
BuiltPyramid build_synthetic_pyramid(std::uint32_t width, std::uint32_t height,
    std::filesystem::path const& parent, PyramidOptions const& options = {}, std::uint32_t variants = 16);

// Replaces (or adds) the file `name` of a built pyramid's store ("N.IMH", "N.IMI", a tile path)
// with `bytes`: a file of the folder, or an inner file of the container (committed at once).
// For corrupt, truncated or hostile files in tests; the BuiltPyramid still describes what the
// builder wrote. Throws std::runtime_error on failure. (An InetSession keeps the container it
// opened last: change the store before a reader's session first opens it.)
void write_pyramid_file(
    BuiltPyramid const& pyramid, std::string const& name, std::vector<std::uint8_t> const& bytes);
// Removes the file `name` from the store; false when it was not there.
bool remove_pyramid_file(BuiltPyramid const& pyramid, std::string const& name);
// The bytes of the file `name` in the store, read back (empty when missing).
std::vector<std::uint8_t> read_pyramid_file(BuiltPyramid const& pyramid, std::string const& name);

// The property set build_pyramid writes into N.IMH before edit_header (for tests that write
// headers of their own). `levels` as in BuiltPyramid.
void fill_header_properties(XnPropertySet& set, BuiltPyramid const& pyramid);
// Header data ("KRbi", "MH0\n" or "MH1\n", body) for a property set.
std::vector<std::uint8_t> header_bytes(XnPropertySet const& set, bool compressed);
// Info file bytes for a pyramid's levels and tile size.
std::vector<std::uint8_t> info_bytes(BuiltPyramid const& pyramid);

// An edit_header that makes the header claim `count` levels, level L of (L+1) x (L+1) pixels in
// one mesh: for headers with more levels than a reader holds.
void claim_levels(XnPropertySet& set, std::uint32_t count);

// Serves a pyramid from a loopback HTTP server in the folder layout: GET /N/<name> answers the
// file <name> of the pyramid (404 when missing, 400 for a path with ".."), read either from the
// files below P on every request (so write_pyramid_file changes reach it) or from the bytes the
// builder kept (any store; the only way for the Memory store). The root constructor serves any
// folder. Hooks let tests count requests, replace answers and delay, stall or fail chosen
// paths. Paths in the hooks are the served paths without the leading "/"
// (BuiltPyramid::served_path). Thread-safe.
class PyramidServer {
public:
    enum class Source {
        Files, // the folder below the root
        Memory, // the pyramid's kept bytes
    };
    // Connections: a client may send up to 100 requests on one connection, which the server
    // closes after `keep_alive_seconds` idle (a shorter time makes a client's reuse race with
    // the server's close more often). Stopping the server waits up to that long for an idle
    // connection a client still holds open (none once the client's session is closed: declare
    // the server before its clients). With 0 every answer closes its connection, and stopping
    // never waits.
    explicit PyramidServer(std::filesystem::path root, int keep_alive_seconds = 5);
    // Files for a folder store, Memory for the others.
    explicit PyramidServer(BuiltPyramid const& pyramid);
    PyramidServer(BuiltPyramid const& pyramid, Source source, int keep_alive_seconds = 5);
    // Releases every stalled request, then stops the server.
    ~PyramidServer();
    PyramidServer(PyramidServer const&) = delete;
    PyramidServer& operator=(PyramidServer const&) = delete;

    // "http://127.0.0.1:<port>/" + path.
    std::string url(std::string const& path) const;
    // The viewer's image address of a folder pyramid served here: .../N/N.IMI.
    std::string info_address(BuiltPyramid const& pyramid) const;
    // The loader's location: .../N (in either form)
    std::string loader_location(BuiltPyramid const& pyramid) const;
    // The tile's http address.
    std::string tile_address(
        BuiltPyramid const& pyramid, std::uint32_t level, std::uint32_t x, std::uint32_t y) const;

    // Answers `bytes` for `path` from now on (a corrupt tile, an odd header).
    void replace(std::string const& path, std::vector<std::uint8_t> bytes);
    // Sends the answer of `path` `chunk` bytes at a time, one chunk every `interval` (a slow
    // body: the head arrives at once, and so do the first `at_once` bytes of the body).
    void trickle(std::string const& path, std::size_t chunk, std::chrono::milliseconds interval,
        std::size_t at_once = 0);
    // Answers `path` with its whole length announced (Content-Length) but only its first `keep`
    // bytes sent before the connection is closed (a cut answer).
    void cut(std::string const& path, std::size_t keep);
    // Answers `path` with a body of unknown length: `head`, then zero bytes in 64 KiB chunks,
    // one every `interval`, until the client goes away, the server stops or `limit` bytes
    // have gone (an endless header, for instance).
    void endless(std::string const& path, std::vector<std::uint8_t> head,
        std::chrono::milliseconds interval = std::chrono::milliseconds(0), std::uint64_t limit = 1ull << 32);
    // Answers `status` (e.g. 404, 500) for `path` from now on.
    void fail(std::string const& path, int status);
    // Waits `delay` before answering `path`.
    void delay(std::string const& path, std::chrono::milliseconds delay);
    // Holds requests of `path` (no answer) until release_stalls() or clear_hooks(), or the
    // server goes away; at most `limit`, then answers 503.
    void stall(std::string const& path, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Holds every request (any path) as stall() does.
    void stall_all(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Lets every held request go on (answered normally) and drops the stall hooks; returns once
    // no request is held any more (10 s at most).
    void release_stalls();
    // Drops every replace, trickle, cut, endless, fail, delay and stall hook (releasing stalled
    // requests; a trickle or endless answer under way goes on).
    void clear_hooks();
    // Called for every request (on a server thread) before it is answered.
    void on_request(std::function<void(std::string const& path)> hook);

    // Whether requests are logged (default true); long benchmarks turn it off to keep the log
    // out of the process's memory (request_count and requests then see nothing new;
    // total_requests still counts).
    void log_requests(bool on);
    // Requests received for `path`, in total, and all paths in arrival order.
    std::size_t request_count(std::string const& path) const;
    std::size_t total_requests() const;
    std::vector<std::string> requests() const;
    // Requests currently held by a stall.
    std::size_t stalled_now() const;
    // Forgets the logged requests and the total.
    void reset_counts();

    HttpServer& http() { return *m_http; }

private:
    void start(int keep_alive_seconds);

    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<HttpServer> m_http;
};

} // namespace krbtest
