/*
 * Builds test image pyramids. Levels are laid out by halving the picture until it fits one tile,
 * and each distinct tile is encoded with a registered codec by a pool of threads. When asked, each
 * encoded tile is decoded again to measure the worst error, and header, imf, info and tile files
 * go to a folder, a container or only memory. The resulting BuiltPyramid holds the encoded bytes
 * through a shared Files object, answers questions about expected and decoded tiles, and can have
 * single files of its store changed later. PyramidServer serves a store over HTTP through a State
 * shared with its handlers, whose per-path hooks fail, delay, stall, trickle, cut or stream
 * endlessly.
 */
#include "tests/support/pyramid_builder.h"

#include "container/vrkvoka.h"
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/image_compressor.h"
#include "foundation/codecs/jcomp_jpeg_compressor.h"
#include "foundation/codecs/real_jpeg_compressor.h"
#include "foundation/codecs/tile_decoder.h"
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/stream_writer.h"
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_image_header.h"
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value.h"
#include "tests/support/loopback_servers.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace krbtest {

namespace {

// The largest tile side PyramidWriter accepts.
constexpr std::uint32_t kMaxTileSize = 4096;

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b)
{
    // Rounds up: ceil_div(300, 256) is 2.
    return (a + b - 1) / b;
}

// A GUID for one image: FNV-1a over what makes it (its name, cut, codec and pixels), in two
// rounds spread over 16 bytes. Two pictures, or one picture cut two ways, get two GUIDs.
XnGuid guid_of_image(std::string const& description, std::span<std::uint8_t const> pixels)
{
    XnGuid guid {};
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto const mix = [&h](std::uint8_t byte) {
        h ^= byte;
        h *= 0x100000001b3ull;
    };
    // The second round continues from the first round's hash, so bytes 8..15 differ from bytes
    // 0..7.
    for (int round = 0; round < 2; ++round) {
        for (char c : description)
            mix(static_cast<std::uint8_t>(c));
        for (std::uint8_t byte : pixels)
            mix(byte);
        for (int i = 0; i < 8; ++i)
            guid[8 * round + i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    return guid;
}

std::u16string widen(std::string const& text)
{
    // Each byte becomes one UTF-16 code unit, so only ASCII text keeps its meaning.
    return { text.begin(), text.end() };
}

void write_file(std::filesystem::path const& path, std::vector<std::uint8_t> const& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> bytes_of(MemoryOutputStream const& stream)
{
    // An empty stream gives an empty vector without reading data().
    if (stream.size() == 0) return {};
    return { stream.data(), stream.data() + stream.size() };
}

// One decoder per thread: codecs keep scratch buffers, and building all of them per tile is
// wasteful.
TileDecoder& thread_decoder()
{
    // Each encoding thread gets its own decoder, and PyramidWriter also uses it to look up codecs.
    thread_local TileDecoder decoder;
    return decoder;
}

// Decodes a tile file as a loader of this image does; false when it does not decode.
bool decode_tile_file(BuiltPyramid const& pyramid, std::vector<std::uint8_t> const& file, Picture& out)
{
    TileDecoder& decoder = thread_decoder();
    std::uint32_t const t = pyramid.tile_size;
    std::uint32_t const stride = pyramid.tile_row_bytes();
    // Geometry, GUID, GUID flag and mode are set again on every call, because this thread's
    // decoder may have served another pyramid before.
    if (!decoder.set_geometry(t, t, stride)) return false;
    decoder.set_guid(pyramid.guid);
    decoder.set_no_guid(pyramid.tiles_without_guid);
    decoder.set_mode(static_cast<std::int32_t>(pyramid.storage_mode));
    // The decode target is zero-filled and has full tile size, with rows padded to the pyramid's
    // row stride.
    std::vector<std::uint8_t> rows(std::size_t { stride } * t, 0);
    MemoryInputStream in(file.data(), file.data() + file.size());
    if (!decoder.decode(&in, rows.data())) return false;
    out = from_strided(rows.data(), t, t, stride);
    return true;
}

// The tile's pixels at full tile size, padded.
Picture cut_tile(
    PyramidLevel const& level, std::uint32_t tile, std::uint32_t x, std::uint32_t y, PyramidOptions const& o)
{
    // Starts filled with the pad colour, so when pad_with_colour is set the area outside the image
    // keeps that colour.
    Picture out(tile, tile, o.pad_blue, o.pad_green, o.pad_red);
    std::uint32_t const x0 = x * tile;
    std::uint32_t const y0 = y * tile;
    // An edge tile holds only what is left of the level: width 300 and tile 256 give x = 1 a width
    // of min(256, 300 - 256) = 44.
    std::uint32_t const w = std::min(tile, level.width - x0);
    std::uint32_t const h = std::min(tile, level.height - y0);
    for (std::uint32_t row = 0; row < h; ++row)
        std::copy_n(level.picture.at(x0, y0 + row), std::size_t { w } * 3, out.at(0, row));
    if (o.pad_with_colour) return out;
    // Otherwise edges are extended: each inside row repeats its last pixel to the right, and each
    // row below the image copies row h - 1. That row was already extended, since rows are visited
    // top-down.
    for (std::uint32_t row = 0; row < tile; ++row) {
        std::uint8_t* line = out.at(0, row);
        if (row >= h) std::copy_n(out.at(0, h - 1), std::size_t { tile } * 3, line);
        for (std::uint32_t col = w; col < tile && row < h; ++col)
            std::copy_n(line + 3 * (w - 1), 3, line + 3 * col);
    }
    return out;
}

} // namespace

// ---- BuiltPyramid ----

struct BuiltPyramid::Files {
    // Shared pointers let tiles of one synthetic variant share a single byte vector; PyramidServer
    // keeps one copy per distinct address.
    std::vector<std::shared_ptr<std::vector<std::uint8_t> const>> tiles; // by tile index
    std::vector<std::uint32_t> variant_of; // synthetic: each tile's variant
    std::vector<Picture> variants; // synthetic: the variant pictures
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> info;
    std::vector<std::uint8_t> imf;
};

std::size_t BuiltPyramid::tile_count() const
{
    // A default BuiltPyramid with no Files has no tiles.
    return m_files ? m_files->tiles.size() : 0;
}

std::vector<std::uint8_t> const& BuiltPyramid::header_file() const
{
    return m_files->header;
}

std::vector<std::uint8_t> const& BuiltPyramid::info_file() const
{
    return m_files->info;
}

std::vector<std::uint8_t> const& BuiltPyramid::imf_file() const
{
    return m_files->imf;
}

void BuiltPyramid::for_each_file(
    std::function<void(std::string const& name, std::vector<std::uint8_t> const& bytes)> const& visit) const
{
    // Visits header, imf and info (each only if written), then the tiles level by level, coarse
    // first, row by row.
    if (options.write_header) visit(header_name(), m_files->header);
    if (options.write_imf) visit(imf_name(), m_files->imf);
    if (options.write_info) visit(info_name(), m_files->info);
    for (std::uint32_t l = 0; l < level_count(); ++l)
        for (std::uint32_t y = 0; y < levels[l].rows; ++y)
            for (std::uint32_t x = 0; x < levels[l].columns; ++x)
                visit(tile_path(l, x, y), tile_file(l, x, y));
}

std::string BuiltPyramid::info_address() const
{
    return base_address() + info_name();
}
std::string BuiltPyramid::header_address() const
{
    return base_address() + header_name();
}

std::string BuiltPyramid::base_address() const
{
    // In a container, inner file names follow the container path and "|".
    if (options.store == PyramidStore::Container) return container_path() + "|";
    return folder.string() + "/";
}

std::string BuiltPyramid::loader_location() const
{
    // The loader location stays parent/name even when alternate_form nests the folder one level
    // deeper.
    return (parent / options.name).string() + (options.store == PyramidStore::Container ? "|" : "");
}

std::string BuiltPyramid::served_path(std::string const& relative) const
{
    // Relative to parent: name "img" with alternate_form serves "img/img/<relative>".
    return folder.lexically_relative(parent).generic_string() + "/" + relative;
}

std::string BuiltPyramid::container_path() const
{
    if (options.store != PyramidStore::Container) return {};
    return (folder / (options.name + ".VRK")).string();
}

std::string BuiltPyramid::tile_path(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    char text[64];
    // x and y are each split into four hex digits, most significant first, with one digit of each
    // per directory: level 2, x 0x1A, y 3 gives "2/00/00/10/A3.IM". Coordinates below 65536
    // therefore map to distinct paths.
    std::snprintf(text, sizeof text, "%u/%X%X/%X%X/%X%X/%X%X.%s", level, (x >> 12) & 15, (y >> 12) & 15,
        (x >> 8) & 15, (y >> 8) & 15, (x >> 4) & 15, (y >> 4) & 15, x & 15, y & 15,
        storage_mode == 4 ? "jpg" : "IM");
    return text;
}

std::size_t BuiltPyramid::tile_index(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    if (level >= levels.size() || x >= levels[level].columns || y >= levels[level].rows)
        throw std::out_of_range("no such tile");
    // Levels run coarse to fine and m_level_first holds running tile totals: with levels 1x1 and
    // 2x2, tile (1, 1) of level 1 is 1 + 1 * 2 + 1 = 4.
    return m_level_first[level] + std::size_t { y } * levels[level].columns + x;
}

std::uint32_t BuiltPyramid::tile_width_inside(std::uint32_t level, std::uint32_t x) const
{
    // Called only for its range check, which throws out_of_range for a bad level or column.
    tile_index(level, x, 0);
    return std::min(tile_size, levels[level].width - x * tile_size);
}

std::uint32_t BuiltPyramid::tile_height_inside(std::uint32_t level, std::uint32_t y) const
{
    tile_index(level, 0, y);
    return std::min(tile_size, levels[level].height - y * tile_size);
}

Picture BuiltPyramid::expected_tile(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    std::size_t const index = tile_index(level, x, y);
    // Synthetic levels carry no picture; the expected tile is the variant picture that was
    // encoded.
    if (synthetic) return m_files->variants[m_files->variant_of[index]];
    return cut_tile(levels[level], tile_size, x, y, options);
}

std::vector<std::uint8_t> const& BuiltPyramid::tile_file(
    std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    return *m_files->tiles[tile_index(level, x, y)];
}

Picture BuiltPyramid::decoded_tile(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    Picture out;
    if (!decode_tile_file(*this, tile_file(level, x, y), out))
        throw std::runtime_error("tile " + tile_path(level, x, y) + " does not decode");
    return out;
}

Picture BuiltPyramid::decoded_level(std::uint32_t level) const
{
    // The range check also rejects a level index past the end before levels[level] is read.
    tile_index(level, 0, 0);
    PyramidLevel const& l = levels[level];
    Picture out(l.width, l.height);
    for (std::uint32_t y = 0; y < l.rows; ++y)
        for (std::uint32_t x = 0; x < l.columns; ++x) {
            Picture const tile = decoded_tile(level, x, y);
            std::uint32_t const w = tile_width_inside(level, x);
            std::uint32_t const h = tile_height_inside(level, y);
            // Only the inside part of each tile is copied, so padding is dropped and edge tiles
            // fit the level's size.
            for (std::uint32_t row = 0; row < h; ++row)
                std::copy_n(
                    tile.at(0, row), std::size_t { w } * 3, out.at(x * tile_size, y * tile_size + row));
        }
    return out;
}

bool BuiltPyramid::tile_matches(std::uint32_t level, std::uint32_t x, std::uint32_t y,
    std::uint8_t const* rows, std::uint32_t stride, int tolerance) const
{
    // A negative tolerance compares exactly with the decoded tile, which counts codec loss as
    // correct; zero or more compares with the source pixels within that limit.
    Picture const reference = tolerance >= 0 ? expected_tile(level, x, y) : decoded_tile(level, x, y);
    std::uint32_t const w = tile_width_inside(level, x);
    std::uint32_t const h = tile_height_inside(level, y);
    int const limit = std::max(tolerance, 0);
    for (std::uint32_t row = 0; row < h; ++row) {
        // `rows` uses the caller's stride, and only the 3 * w inside bytes of each row are
        // compared.
        std::uint8_t const* got = rows + std::size_t { row } * stride;
        std::uint8_t const* want = reference.at(0, row);
        for (std::uint32_t i = 0; i < 3 * w; ++i)
            if (std::abs(int { got[i] } - int { want[i] }) > limit) return false;
    }
    return true;
}

// ---- writing ----

void fill_header_properties(XnPropertySet& set, BuiltPyramid const& pyramid)
{
    auto put = [&set](std::uint32_t id, auto&& setter) {
        XnValue value;
        setter(value);
        set.set(id, value);
    };
    // The finest level is the last one and gives the image size.
    PyramidLevel const& finest = pyramid.levels.back();
    put(ImageHeaderId::kImageSize, [&](XnValue& v) {
        v.set_size(static_cast<std::int32_t>(finest.width), static_cast<std::int32_t>(finest.height));
    });
    put(ImageHeaderId::kTileSize, [&](XnValue& v) { v.set_uint32(pyramid.tile_size); });
    put(ImageHeaderId::kLevelCount, [&](XnValue& v) { v.set_uint32(pyramid.level_count()); });
    put(ImageHeaderId::kGuid, [&](XnValue& v) { v.set_guid(pyramid.guid); });
    std::u16string const location = widen(pyramid.options.location);
    put(ImageHeaderId::kLocation, [&](XnValue& v) { v.set_wstring(location.c_str()); });
    put(ImageHeaderId::kTilesWithoutGuid, [&](XnValue& v) { v.set_bool(pyramid.tiles_without_guid); });
    if (pyramid.options.write_storage_mode)
        put(ImageHeaderId::kStorageMode, [&](XnValue& v) { v.set_uint32(pyramid.options.storage_mode); });
    // Each level stores its pixel size and its tile grid under ids derived from the level index.
    for (std::uint32_t i = 0; i < pyramid.level_count(); ++i) {
        PyramidLevel const& level = pyramid.levels[i];
        put(ImageHeaderId::level_size(i), [&](XnValue& v) {
            v.set_size(static_cast<std::int32_t>(level.width), static_cast<std::int32_t>(level.height));
        });
        put(ImageHeaderId::level_grid(i), [&](XnValue& v) {
            v.set_size(static_cast<std::int32_t>(level.columns), static_cast<std::int32_t>(level.rows));
        });
    }
}

std::vector<std::uint8_t> header_bytes(XnPropertySet const& set, bool compressed)
{
    // Layout: a 4-byte tag, a 4-byte version mark, then the property set; the compressed form
    // gzips only the property set and writes it with its own magic.
    UncheckedMemoryOutputStream out;
    StreamWriter writer(out);
    writer.write_exact(4, "KRbi");
    writer.write_exact(4, compressed ? "MH1\n" : "MH0\n");
    if (!compressed) {
        set.write(writer, kImageHeaderMagic);
        return bytes_of(out);
    }
    GzipOutputStream gzip;
    if (!gzip.open(out)) throw std::runtime_error("gzip open failed");
    StreamWriter body(gzip);
    set.write(body, kCompressedImageHeaderMagic);
    // Closing first writes the gzip trailer into `out`, and only then are its bytes read.
    gzip.close();
    if (gzip.error() != StreamError::None) throw std::runtime_error("gzip close failed");
    return bytes_of(out);
}

std::vector<std::uint8_t> info_bytes(BuiltPyramid const& pyramid)
{
    std::vector<std::uint8_t> bytes;
    // Writes `count` bytes low first: put(300, 2) writes 0x2C, 0x01.
    auto put = [&bytes](std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // Layout: level count (4 bytes), tile width and height (2 each), then 16 bytes per level from
    // coarse to fine, whose last 4 are zero.
    put(pyramid.level_count(), 4);
    put(pyramid.tile_size, 2);
    put(pyramid.tile_size, 2);
    for (PyramidLevel const& level : pyramid.levels) {
        put(level.width, 4);
        put(level.height, 4);
        put(level.columns, 2);
        put(level.rows, 2);
        put(0, 4);
    }
    return bytes;
}

namespace {

// Encodes one tile file.
std::vector<std::uint8_t> encode_tile(BuiltPyramid const& pyramid, CImageCompressor& codec,
    Picture const& tile, std::uint32_t inside_width, std::uint32_t inside_height)
{
    PyramidOptions const& o = pyramid.options;
    // Quality is clamped to 1..100 before it reaches the JPEG parameters.
    std::uint32_t const quality = static_cast<std::uint32_t>(std::clamp(o.quality, 1, 100));
    CRealJpegCompressor::Params real_params { quality, 0 };
    CJCompJpegCompressor::Params jcomp_params { quality, 0 };
    void const* params = o.codec_params;
    // codec_params from the options win; otherwise only the two JPEG codecs get default
    // parameters, and any other codec gets null.
    if (!params && codec.id() == kCodecRealJpeg) params = &real_params;
    if (!params && codec.id() == kCodecJCompJpeg) params = &jcomp_params;

    UncheckedMemoryOutputStream out;
    if (pyramid.storage_mode == 4) {
        std::uint32_t w = tile.width, h = tile.height;
        // Cropped edge tiles encode only the inside area, read from the full tile's rows with the
        // full stride.
        if (o.jpeg_edge_tiles_cropped) {
            w = inside_width;
            h = inside_height;
        }
        CodecImageInfo const info = CodecImageInfo::describe(w, h, tile.stride(), tile.pixels.data());
        if (codec.encode(&out, w, h, tile.stride(), tile.pixels.data(), &info, params) == 0)
            throw std::runtime_error("JPEG encoding of a tile failed");
        return bytes_of(out);
    }
    // Readers decode into 24-bit rows padded to 4 bytes, and "RdaW" and "ZLib" store the rows
    // with their padding: encode from rows laid out the same way (padding bytes 0).
    std::uint32_t const stride = pyramid.tile_row_bytes();
    // Rows are laid out at the pyramid's row stride with zero padding, matching what a reader
    // decodes into.
    std::vector<std::uint8_t> const rows = to_strided(tile, stride);
    UncheckedMemoryOutputStream payload;
    CodecImageInfo const info = CodecImageInfo::describe(tile.width, tile.height, stride, rows.data());
    if (codec.encode(&payload, tile.width, tile.height, stride, rows.data(), &info, params) == 0)
        throw std::runtime_error("codec \"" + codec.id().text() + "\" refused a tile");
    std::vector<std::uint8_t> file;
    std::string const id = codec.id().text();
    // A tile file is the codec id text, then the 16 GUID bytes unless tiles carry no GUID, then
    // the codec's payload.
    file.insert(file.end(), id.begin(), id.end());
    if (!pyramid.tiles_without_guid) file.insert(file.end(), pyramid.guid.begin(), pyramid.guid.end());
    file.insert(file.end(), payload.data(), payload.data() + payload.size());
    return file;
}

// Where the files go: a folder or one container.
class PyramidSink {
public:
    explicit PyramidSink(BuiltPyramid const& pyramid)
        : m_pyramid(pyramid)
    {
        // A memory store writes nothing; put() also returns at once for it.
        if (pyramid.options.store == PyramidStore::Memory) return;
        std::error_code ec;
        // The old folder is removed first, so a rebuild into the same place starts empty.
        std::filesystem::remove_all(pyramid.folder, ec);
        std::filesystem::create_directories(pyramid.folder);
        if (pyramid.options.store == PyramidStore::Container) {
            m_vrk = std::make_unique<VRKVOKA>();
            if (!m_vrk->create(pyramid.container_path().c_str(), 260, 0, 0, nullptr))
                throw std::runtime_error("cannot create container " + pyramid.container_path());
        }
    }
    ~PyramidSink()
    {
        // Runs on every exit, including one where a throw skipped finish().
        if (m_vrk) m_vrk->close();
    }

    void put(std::string const& name, std::vector<std::uint8_t> const& bytes)
    {
        if (m_pyramid.options.store == PyramidStore::Memory) return;
        if (!m_vrk) {
            write_file(m_pyramid.folder / name, bytes);
            return;
        }
        VRK_FILE* file = m_vrk->create_inner_file(name.c_str());
        if (!file) throw std::runtime_error("cannot create inner file " + name);
        if (!bytes.empty() && !file->write(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())))
            throw std::runtime_error("cannot write inner file " + name);
        // The inner file stays open: it belongs to the transaction until the commit.
    }

    void finish()
    {
        // Folder files are already complete; only a container needs its commit.
        if (m_vrk && !m_vrk->commit()) throw std::runtime_error("container commit failed");
    }

private:
    BuiltPyramid const& m_pyramid;
    std::unique_ptr<VRKVOKA> m_vrk;
};

} // namespace

// Builds a pyramid: checks the options, lays out the levels, writes header and info file, then
// encodes, verifies and writes every tile.
class PyramidWriter {
public:
    PyramidWriter(std::filesystem::path const& parent, PyramidOptions const& options)
    {
        // Zero or more than 4096 is refused before anything is created.
        if (options.tile_size == 0 || options.tile_size > kMaxTileSize)
            throw std::invalid_argument("tile size must be 1..4096");
        if (options.name.empty()) throw std::invalid_argument("empty image name");
        // Mode 4 is recorded only in the header, so it cannot go without one.
        if (options.storage_mode == 4 && !options.write_header)
            throw std::invalid_argument("storage mode 4 needs a header");
        BuiltPyramid& p = m_pyramid;
        p.options = options;
        // An empty location falls back to the image name.
        if (p.options.location.empty()) p.options.location = options.name;
        p.parent = std::filesystem::absolute(parent);
        p.folder = p.parent / options.name;
        if (options.alternate_form) p.folder /= options.name;
        p.guid = p.options.guid;
        p.tile_size = options.tile_size;
        // Without a header no storage mode can be recorded, so mode 2 is used.
        p.storage_mode = options.write_header ? options.storage_mode : 2;
        // Without a header no tile carries a GUID, whatever tiles_carry_guid says.
        p.tiles_without_guid = !options.tiles_carry_guid || !options.write_header;
        // Mode 4 always encodes with kCodecRealJpeg, whatever options.codec names.
        m_codec = p.storage_mode == 4 ? kCodecRealJpeg : options.codec;
        // The lookup goes through this thread's decoder and gives null for a codec that is not
        // registered.
        CImageCompressor* codec = thread_decoder().codec(m_codec);
        if (!codec) throw std::invalid_argument("codec \"" + options.codec.text() + "\" is not registered");
        p.lossless = codec->is_lossless();
        m_files = std::make_shared<BuiltPyramid::Files>();
    }

    // Level sizes from the finest one: halved, rounding up, until the coarsest fits one tile.
    void lay_out(std::uint32_t width, std::uint32_t height)
    {
        std::uint32_t const t = m_pyramid.tile_size;
        std::vector<PyramidLevel> levels;
        for (;;) {
            PyramidLevel level;
            level.width = width;
            level.height = height;
            level.columns = ceil_div(width, t);
            level.rows = ceil_div(height, t);
            // The limit matches the 2-byte grid fields of the info file.
            if (level.columns > 0xFFFF || level.rows > 0xFFFF)
                throw std::invalid_argument("a level grid beyond 65535 tiles");
            levels.push_back(std::move(level));
            // Stops at the first level that fits one tile: 1000x600 with tile 256 gives 1000x600
            // (4x3), 500x300 (2x2) and 250x150 (1x1).
            if (width <= t && height <= t) break;
            width = (width + 1) / 2;
            height = (height + 1) / 2;
        }
        // Reversed so that index 0 is the coarsest level, as tile_index and the files expect.
        std::reverse(levels.begin(), levels.end());
        m_pyramid.levels = std::move(levels);
        std::size_t first = 0;
        for (PyramidLevel const& level : m_pyramid.levels) {
            // Each level's first tile index, from which tile_index works.
            m_pyramid.m_level_first.push_back(first);
            first += std::size_t { level.columns } * level.rows;
        }
        // One slot per tile of all levels, all empty until write() fills them.
        m_files->tiles.resize(first);
    }

    BuiltPyramid& pyramid() { return m_pyramid; }
    BuiltPyramid::Files& files() { return *m_files; }

    // Unless the options name one, the image's GUID, from what it shows (`pixels`, with
    // `what` telling how they were made) and how it is cut.
    void name_image(std::string const& what, std::span<std::uint8_t const> pixels)
    {
        BuiltPyramid& p = m_pyramid;
        // A non-zero GUID given in the options is kept as it is.
        if (p.options.guid != XnGuid {}) return;
        // The description holds the cut, codec, mode, quality and size, so the same pixels built
        // another way get another GUID.
        std::string const description = p.options.name + "#" + what + "#" + std::to_string(p.tile_size) + "#"
            + p.options.codec.text() + "#" + std::to_string(p.storage_mode) + "#"
            + std::to_string(p.options.quality) + "#" + std::to_string(p.levels.back().width) + "x"
            + std::to_string(p.levels.back().height);
        p.options.guid = guid_of_image(description, pixels);
        p.guid = p.options.guid;
    }

    // Writes everything. `tile_picture` gives a tile's picture (full tile size) and is called
    // from the encoding threads; `shared_of` maps a tile to the index of an earlier tile with the
    // same bytes (or itself), so repeated tiles are encoded once.
    BuiltPyramid write(
        std::function<Picture(std::uint32_t, std::uint32_t, std::uint32_t)> const& tile_picture,
        std::function<std::size_t(std::size_t)> const& shared_of)
    {
        BuiltPyramid& p = m_pyramid;
        // The returned pyramid shares this Files object, so it owns the bytes written below.
        p.m_files = m_files;
        PyramidSink sink(p);
        if (p.options.write_header) {
            XnImageHeader set;
            fill_header_properties(set, p);
            // Runs after the default properties are set, so a test can change or remove any of
            // them.
            if (p.options.edit_header) p.options.edit_header(set);
            m_files->header = header_bytes(set, p.options.compressed_header);
            sink.put(p.header_name(), m_files->header);
        }
        if (p.options.write_imf) {
            // The imf file is the GUID bytes followed by the image name.
            m_files->imf.assign(p.guid.begin(), p.guid.end());
            m_files->imf.insert(m_files->imf.end(), p.options.name.begin(), p.options.name.end());
            sink.put(p.imf_name(), m_files->imf);
        }
        if (p.options.write_info) {
            m_files->info = info_bytes(p);
            sink.put(p.info_name(), m_files->info);
        }

        struct Job {
            std::uint32_t level, x, y;
            std::size_t index;
        };
        std::vector<Job> jobs;
        for (std::uint32_t l = 0; l < p.level_count(); ++l)
            for (std::uint32_t y = 0; y < p.levels[l].rows; ++y)
                for (std::uint32_t x = 0; x < p.levels[l].columns; ++x) {
                    std::size_t const index = p.tile_index(l, x, y);
                    // Only a tile that maps to itself is encoded; the others copy their bytes from
                    // that tile later.
                    if (shared_of(index) == index) jobs.push_back({ l, x, y, index });
                }
        // Each slot is written by the one thread that took its job, so no lock is needed.
        std::vector<int> errors(jobs.size(), 0);
        std::atomic<std::size_t> next { 0 };
        std::mutex failure_lock;
        std::exception_ptr failure;
        auto work = [&] {
            try {
                CImageCompressor& codec = *thread_decoder().codec(m_codec);
                // The atomic counter hands out every job to exactly one thread.
                for (std::size_t j; (j = next++) < jobs.size();) {
                    Job const& job = jobs[j];
                    Picture const tile = tile_picture(job.level, job.x, job.y);
                    std::uint32_t const w = p.tile_width_inside(job.level, job.x);
                    std::uint32_t const h = p.tile_height_inside(job.level, job.y);
                    auto file
                        = std::make_shared<std::vector<std::uint8_t>>(encode_tile(p, codec, tile, w, h));
                    if (p.options.verify) {
                        Picture decoded;
                        if (!decode_tile_file(p, *file, decoded))
                            throw std::runtime_error(
                                "tile " + p.tile_path(job.level, job.x, job.y) + " does not decode");
                        for (std::uint32_t row = 0; row < h; ++row)
                            for (std::uint32_t i = 0; i < 3 * w; ++i)
                                errors[j] = std::max(errors[j],
                                    std::abs(int { decoded.at(0, row)[i] } - int { tile.at(0, row)[i] }));
                    }
                    // Each job's index is distinct, so threads never write the same slot.
                    m_files->tiles[job.index] = std::move(file);
                }
            } catch (...) {
                std::lock_guard guard(failure_lock);
                if (!failure) failure = std::current_exception();
                // Pushing next past the end stops the other threads from taking more jobs; only
                // the first exception is kept and rethrown.
                next = jobs.size();
            }
        };
        unsigned const threads = std::clamp(p.options.threads, 1u, 64u);
        // With one thread or a single job the work runs on the caller's thread.
        if (threads == 1 || jobs.size() < 2) {
            work();
        } else {
            std::vector<std::thread> pool;
            for (unsigned i = 0; i < threads; ++i)
                pool.emplace_back(work);
            for (std::thread& thread : pool)
                thread.join();
        }
        if (failure) std::rethrow_exception(failure);
        for (int e : errors)
            p.max_error = std::max(p.max_error, e);

        // A second pass in tile order: shared tiles take the bytes of the tile they map to, which
        // was encoded above, and the sink writes sequentially from this thread.
        for (std::uint32_t l = 0; l < p.level_count(); ++l)
            for (std::uint32_t y = 0; y < p.levels[l].rows; ++y)
                for (std::uint32_t x = 0; x < p.levels[l].columns; ++x) {
                    std::size_t const index = p.tile_index(l, x, y);
                    if (!m_files->tiles[index]) m_files->tiles[index] = m_files->tiles[shared_of(index)];
                    sink.put(p.tile_path(l, x, y), *m_files->tiles[index]);
                    p.total_tile_bytes += m_files->tiles[index]->size();
                }
        sink.finish();
        // The pyramid is moved out, so the writer is spent after one call.
        return std::move(m_pyramid);
    }

private:
    BuiltPyramid m_pyramid;
    CodecId m_codec {};
    std::shared_ptr<BuiltPyramid::Files> m_files;
};

BuiltPyramid build_pyramid(
    Picture const& picture, std::filesystem::path const& parent, PyramidOptions const& options)
{
    if (picture.empty()) throw std::invalid_argument("empty picture");
    PyramidWriter writer(parent, options);
    writer.lay_out(picture.width, picture.height);
    writer.name_image("picture", picture.pixels);
    BuiltPyramid& p = writer.pyramid();
    // The finest level holds the picture, and each coarser one is the next finer one halved.
    p.levels.back().picture = picture;
    // Counts down from the second-to-last level to level 0.
    for (std::size_t l = p.levels.size() - 1; l-- > 0;)
        p.levels[l].picture = halve_picture(p.levels[l + 1].picture);
    return writer.write(
        [&p](std::uint32_t level, std::uint32_t x, std::uint32_t y) {
            return cut_tile(p.levels[level], p.tile_size, x, y, p.options);
        },
        [](std::size_t index) { return index; });
}

BuiltPyramid build_synthetic_pyramid(std::uint32_t width, std::uint32_t height,
    std::filesystem::path const& parent, PyramidOptions const& options, std::uint32_t variants)
{
    if (width == 0 || height == 0) throw std::invalid_argument("empty image");
    if (variants == 0) throw std::invalid_argument("no tile variants");
    // Cropped edge tiles would differ from interior tiles of the same variant, so sharing bytes
    // would be wrong.
    if (options.jpeg_edge_tiles_cropped) throw std::invalid_argument("cropped edge tiles are not shared");
    PyramidWriter writer(parent, options);
    writer.lay_out(width, height);
    // No pixels: the GUID rests on the description alone, which includes the variant count.
    writer.name_image("synthetic " + std::to_string(variants), {});
    BuiltPyramid& p = writer.pyramid();
    p.synthetic = true;
    BuiltPyramid::Files& files = writer.files();
    for (std::uint32_t v = 0; v < variants; ++v)
        files.variants.push_back(gradient_picture(p.tile_size, p.tile_size, 1 + v));
    std::vector<std::size_t> first_of(variants, SIZE_MAX);
    files.variant_of.resize(files.tiles.size());
    for (std::uint32_t l = 0; l < p.level_count(); ++l)
        for (std::uint32_t y = 0; y < p.levels[l].rows; ++y)
            for (std::uint32_t x = 0; x < p.levels[l].columns; ++x) {
                // With 3 variants, level 1, x 2, y 1 gives (1 + 6 + 5) % 3 = 0.
                std::uint32_t const v = static_cast<std::uint32_t>((l + 3ull * x + 5ull * y) % variants);
                std::size_t const index = p.tile_index(l, x, y);
                files.variant_of[index] = v;
                // The scan goes in increasing tile index, so first_of keeps the smallest index of
                // each variant, which write() encodes.
                if (first_of[v] == SIZE_MAX) first_of[v] = index;
            }
    return writer.write(
        [&files, &p](std::uint32_t level, std::uint32_t x, std::uint32_t y) {
            return files.variants[files.variant_of[p.tile_index(level, x, y)]];
        },
        [&files, &first_of](std::size_t index) { return first_of[files.variant_of[index]]; });
}

// ---- changing a built store ----

namespace {

// The container of a pyramid, opened for writing.
std::unique_ptr<VRKVOKA> open_container(BuiltPyramid const& pyramid, bool read_only)
{
    auto vrk = std::make_unique<VRKVOKA>();
    if (!vrk->open(pyramid.container_path().c_str(), read_only, nullptr))
        throw std::runtime_error("cannot open container " + pyramid.container_path());
    return vrk;
}

} // namespace

void write_pyramid_file(
    BuiltPyramid const& pyramid, std::string const& name, std::vector<std::uint8_t> const& bytes)
{
    // Only a folder store writes a plain file; any other store is opened as a container.
    if (pyramid.options.store == PyramidStore::Folder) {
        write_file(pyramid.folder / name, bytes);
        return;
    }
    auto vrk = open_container(pyramid, false);
    VRK_FILE* file = vrk->create_inner_file(name.c_str());
    if (!file) throw std::runtime_error("cannot create inner file " + name);
    if (!bytes.empty() && !file->write(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())))
        throw std::runtime_error("cannot write inner file " + name);
    // After the write, the inner file's size is set to the new length and the change is committed.
    if (!file->set_file_size(static_cast<std::uint32_t>(bytes.size())) || !vrk->commit())
        throw std::runtime_error("cannot store inner file " + name);
    vrk->close();
}

bool remove_pyramid_file(BuiltPyramid const& pyramid, std::string const& name)
{
    if (pyramid.options.store == PyramidStore::Folder) {
        std::error_code error;
        // True only if a file was removed; a missing file or an error gives false.
        return std::filesystem::remove(pyramid.folder / name, error);
    }
    auto vrk = open_container(pyramid, false);
    VRK_FILE* file = vrk->lookup_inner_file(name.c_str());
    if (!file) return false;
    file->delete_file();
    if (!vrk->commit()) throw std::runtime_error("cannot remove inner file " + name);
    vrk->close();
    return true;
}

std::vector<std::uint8_t> read_pyramid_file(BuiltPyramid const& pyramid, std::string const& name)
{
    std::vector<std::uint8_t> bytes;
    if (pyramid.options.store == PyramidStore::Folder) {
        std::ifstream file(pyramid.folder / name, std::ios::binary | std::ios::ate);
        // A missing or unreadable file gives an empty vector.
        if (!file) return bytes;
        bytes.resize(static_cast<std::size_t>(file.tellg()));
        file.seekg(0);
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    auto vrk = open_container(pyramid, true);
    VRK_FILE* file = vrk->lookup_inner_file(name.c_str());
    if (!file) return bytes;
    // A missing inner file gives an empty vector, and so does a read that fails.
    bytes.resize(file->get_file_size());
    if (!bytes.empty() && !file->read(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())))
        bytes.clear();
    file->close();
    vrk->close();
    return bytes;
}

// ---- PyramidServer ----

struct PyramidServer::State : std::enable_shared_from_this<PyramidServer::State> {
    std::filesystem::path root;
    bool from_memory { false };
    // Filled at construction for a memory source and not changed afterwards.
    std::unordered_map<std::string, std::shared_ptr<std::vector<std::uint8_t> const>> memory;
    // Bytes that override a path's file or memory copy.
    std::map<std::string, std::shared_ptr<std::vector<std::uint8_t> const>> replacements;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping { false };
    // Bumped by release_stalls, so requests held before it end even if new stalls are set at once.
    std::uint64_t release_generation { 0 };
    std::map<std::string, int> fails;
    std::map<std::string, std::chrono::milliseconds> delays;
    std::map<std::string, std::chrono::milliseconds> stalls;
    bool stall_everything { false };
    std::chrono::milliseconds stall_everything_limit { 0 };
    // Requests being held right now.
    std::size_t stalled { 0 };
    std::vector<std::string> requests;
    bool logging { true };
    // Counts every request, even while logging is off.
    std::size_t total { 0 };
    std::function<void(std::string const&)> hook;
    struct Trickle {
        std::size_t chunk { 1 };
        std::chrono::milliseconds interval { 0 };
        // The connection is closed once this many bytes of the body have gone (a cut answer).
        std::size_t cut_at { SIZE_MAX };
        // The first bytes of the body, sent at once before the trickle begins.
        std::size_t at_once { 0 };
    };
    std::map<std::string, Trickle> trickles;
    struct Endless {
        std::vector<std::uint8_t> head;
        std::chrono::milliseconds interval { 0 };
        std::uint64_t limit { 0 };
    };
    std::map<std::string, Endless> endless;

    void serve(httplib::Request const& request, httplib::Response& response)
    {
        // The path without its leading "/".
        std::string const path = request.path.empty() ? std::string() : request.path.substr(1);
        std::function<void(std::string const&)> call;
        std::chrono::milliseconds wait_for { 0 };
        std::chrono::milliseconds stall_limit { -1 };
        int fail = 0;
        std::shared_ptr<std::vector<std::uint8_t> const> replacement;
        {
            // All settings for this request are copied under one lock, and the lock is released
            // before the hook runs or any wait starts.
            std::lock_guard guard(lock);
            ++total;
            if (logging) requests.push_back(path);
            call = hook;
            if (auto it = replacements.find(path); it != replacements.end()) replacement = it->second;
            if (auto it = fails.find(path); it != fails.end()) fail = it->second;
            if (auto it = delays.find(path); it != delays.end()) wait_for = it->second;
            if (auto it = stalls.find(path); it != stalls.end()) stall_limit = it->second;
            // stall_all overrides the per-path limit.
            if (stall_everything) stall_limit = stall_everything_limit;
        }
        // Called without the lock, so the hook may call PyramidServer methods.
        if (call) call(path);
        // -1 means no stall; a limit of 0 times out at once unless a release already came.
        if (stall_limit.count() >= 0) {
            std::unique_lock guard(lock);
            std::uint64_t const generation = release_generation;
            ++stalled;
            bool const released = wake.wait_for(
                guard, stall_limit, [&] { return stopping || release_generation != generation; });
            --stalled;
            // Wakes release_stalls, which waits for stalled to reach zero.
            wake.notify_all();
            // A request that times out, or one released because the server is stopping, gets 503.
            if (!released || stopping) {
                response.status = 503;
                return;
            }
        }
        if (wait_for.count() > 0) {
            std::unique_lock guard(lock);
            // The delay ends early when the server stops.
            wake.wait_for(guard, wait_for, [&] { return stopping; });
        }
        // A fail status applies before the ".." check and before any lookup.
        if (fail != 0) {
            response.status = fail;
            return;
        }
        if (path.find("..") != std::string::npos) {
            response.status = 400;
            return;
        }
        {
            std::unique_lock guard(lock);
            if (auto it = endless.find(path); it != endless.end()) {
                // Copied, then unlocked, so the stream runs without holding the lock.
                Endless const answer = it->second;
                guard.unlock();
                answer_endless(answer, response);
                return;
            }
        }
        // A memory source never falls back to disk: a path without a replacement or memory copy
        // gets 404.
        if (!replacement && from_memory) {
            auto it = memory.find(path); // not changed after construction
            if (it != memory.end()) replacement = it->second;
            if (!replacement) {
                response.status = 404;
                return;
            }
        }
        if (!replacement) {
            std::filesystem::path const file_path = root / path;
            std::error_code error;
            if (!std::filesystem::is_regular_file(file_path, error)) {
                response.status = 404;
                return;
            }
            std::ifstream file(file_path, std::ios::binary | std::ios::ate);
            // Opened at the end, so tellg gives the file size.
            auto body = std::make_shared<std::vector<std::uint8_t>>(
                file ? static_cast<std::size_t>(file.tellg()) : 0);
            file.seekg(0);
            if (!file
                || !file.read(
                    reinterpret_cast<char*>(body->data()), static_cast<std::streamsize>(body->size()))) {
                response.status = 404;
                return;
            }
            replacement = std::move(body);
        }
        answer(path, std::move(replacement), response);
    }

    // Sends `body`, whole or as the path's trickle or endless hook says.
    void answer(std::string const& path, std::shared_ptr<std::vector<std::uint8_t> const> body,
        httplib::Response& response)
    {
        Trickle trickle;
        bool trickled = false;
        {
            std::lock_guard guard(lock);
            if (auto it = trickles.find(path); it != trickles.end()) {
                trickle = it->second;
                trickled = true;
            }
        }
        if (!trickled) {
            response.set_content(
                reinterpret_cast<char const*>(body->data()), body->size(), "application/octet-stream");
            return;
        }
        // The content provider runs after serve returns, so it holds State through a shared_ptr.
        std::shared_ptr<State> self = shared_from_this();
        auto send = [self, body, trickle](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // cut(path, 100) on a 1000-byte body: the first call sends min(SIZE_MAX, length, 100)
            // bytes, and the call at offset 100 returns false, which closes the connection.
            if (offset >= trickle.cut_at) return false;
            // The at_once bytes go out without a pause, never past cut_at.
            if (offset < trickle.at_once)
                return sink.write(reinterpret_cast<char const*>(body->data()) + offset,
                    std::min({ trickle.at_once - offset, length, trickle.cut_at - offset }));
            std::size_t const count = std::min({ trickle.chunk, length, trickle.cut_at - offset });
            // Each trickled chunk first waits `interval`; a stopping server ends the answer.
            if (!self->pause(trickle.interval)) return false;
            return sink.write(reinterpret_cast<char const*>(body->data()) + offset, count);
        };
        response.set_content_provider(body->size(), "application/octet-stream", send);
    }

    // Sends `head`, then zero bytes in chunks every `interval` until the client goes away, the
    // server stops or `limit` bytes have gone.
    void answer_endless(Endless const& endless, httplib::Response& response)
    {
        std::shared_ptr<State> self = shared_from_this();
        auto sent = std::make_shared<std::uint64_t>(0);
        auto send = [self, endless, sent](std::size_t, httplib::DataSink& sink) {
            // The first call sends only the head, and its bytes count toward `limit`.
            if (*sent == 0 && !endless.head.empty()) {
                *sent = endless.head.size();
                return sink.write(reinterpret_cast<char const*>(endless.head.data()), endless.head.size());
            }
            // Reaching the limit, or the server stopping, ends the chunked body normally.
            if (*sent >= endless.limit || !self->pause(endless.interval)) {
                sink.done();
                return true;
            }
            static std::vector<char> const zeros(65536, 0);
            // Sends at most 64 KiB per call, and never more than what is left of the limit.
            std::size_t const count
                = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), endless.limit - *sent));
            *sent += count;
            return sink.write(zeros.data(), count);
        };
        response.set_chunked_content_provider("application/octet-stream", send);
    }

    // Waits `interval` unless the server stops first; false when it stops.
    bool pause(std::chrono::milliseconds interval)
    {
        std::unique_lock guard(lock);
        // With a zero interval nothing waits, and only the stop flag is checked.
        if (interval.count() > 0) wake.wait_for(guard, interval, [this] { return stopping; });
        return !stopping;
    }
};

PyramidServer::PyramidServer(std::filesystem::path root, int keep_alive_seconds)
    : m_state(std::make_shared<State>())
{
    m_state->root = std::move(root);
    start(keep_alive_seconds);
}

PyramidServer::PyramidServer(BuiltPyramid const& pyramid)
    : PyramidServer(
        pyramid, pyramid.options.store == PyramidStore::Folder ? Source::Files : Source::Memory, 5)
{ }

PyramidServer::PyramidServer(BuiltPyramid const& pyramid, Source source, int keep_alive_seconds)
    : m_state(std::make_shared<State>())
{
    // The root is the parent folder, so served paths start with the pyramid folder's relative
    // path.
    m_state->root = pyramid.parent;
    if (source == Source::Memory) {
        m_state->from_memory = true;
        // Tiles of a synthetic pyramid share their bytes: one copy of each.
        std::unordered_map<void const*, std::shared_ptr<std::vector<std::uint8_t> const>> copies;
        pyramid.for_each_file([&](std::string const& name, std::vector<std::uint8_t> const& bytes) {
            // Keyed by the bytes' address: tiles that share one vector share one copy.
            auto& copy = copies[&bytes];
            if (!copy) copy = std::make_shared<std::vector<std::uint8_t> const>(bytes);
            m_state->memory[pyramid.served_path(name)] = copy;
        });
    }
    start(keep_alive_seconds);
}

void PyramidServer::start(int keep_alive_seconds)
{
    std::shared_ptr<State> state = m_state;
    // Each handler holds State by value, so State outlives the PyramidServer while requests are
    // still running.
    m_http = std::make_unique<HttpServer>([state, keep_alive_seconds](httplib::Server& server) {
        // The idle time-out also bounds the wait for a new connection's first request, so it
        // is never made shorter than a second; 0 closes every connection after one answer.
        // Headers and body go out in two writes: without this the body waits for the
        // client's delayed acknowledgement of the headers (about 40 ms per answer).
        server.set_tcp_nodelay(true);
        if (keep_alive_seconds > 0) {
            server.set_keep_alive_timeout(keep_alive_seconds);
            // Up to 100 requests per connection.
            server.set_keep_alive_max_count(100);
        } else {
            // One answer per connection.
            server.set_keep_alive_max_count(1);
        }
        server.Get(
            "/.*", [state](httplib::Request const& req, httplib::Response& res) { state->serve(req, res); });
    });
}

void PyramidServer::replace(std::string const& path, std::vector<std::uint8_t> bytes)
{
    // A request in flight keeps the bytes it already took; later requests see the new ones.
    auto shared = std::make_shared<std::vector<std::uint8_t> const>(std::move(bytes));
    std::lock_guard guard(m_state->lock);
    m_state->replacements[path] = std::move(shared);
}

PyramidServer::~PyramidServer()
{
    {
        std::lock_guard guard(m_state->lock);
        // The flag is set under the lock, then waiters are woken so that stalls, delays and
        // trickles end before the HTTP server is stopped and joined.
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    m_http.reset();
}

std::string PyramidServer::url(std::string const& path) const
{
    return m_http->url("/" + path);
}

std::string PyramidServer::info_address(BuiltPyramid const& pyramid) const
{
    return url(pyramid.served_path(pyramid.info_name()));
}

std::string PyramidServer::loader_location(BuiltPyramid const& pyramid) const
{
    // The location is the image name under the server root, not the served folder path.
    return url(pyramid.options.name);
}

std::string PyramidServer::tile_address(
    BuiltPyramid const& pyramid, std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    return url(pyramid.served_path(pyramid.tile_path(level, x, y)));
}

void PyramidServer::trickle(
    std::string const& path, std::size_t chunk, std::chrono::milliseconds interval, std::size_t at_once)
{
    std::lock_guard guard(m_state->lock);
    // A chunk of 0 becomes 1; no cut is set.
    m_state->trickles[path] = { std::max<std::size_t>(chunk, 1), interval, SIZE_MAX, at_once };
}

void PyramidServer::cut(std::string const& path, std::size_t keep)
{
    std::lock_guard guard(m_state->lock);
    // No chunk limit and no pause: up to `keep` bytes go in one write, then the connection closes.
    m_state->trickles[path] = { SIZE_MAX, std::chrono::milliseconds(0), keep };
}

void PyramidServer::endless(std::string const& path, std::vector<std::uint8_t> head,
    std::chrono::milliseconds interval, std::uint64_t limit)
{
    std::lock_guard guard(m_state->lock);
    m_state->endless[path] = { std::move(head), interval, limit };
}

void PyramidServer::fail(std::string const& path, int status)
{
    std::lock_guard guard(m_state->lock);
    m_state->fails[path] = status;
}

void PyramidServer::delay(std::string const& path, std::chrono::milliseconds delay)
{
    std::lock_guard guard(m_state->lock);
    m_state->delays[path] = delay;
}

void PyramidServer::stall(std::string const& path, std::chrono::milliseconds limit)
{
    std::lock_guard guard(m_state->lock);
    // A limit of 0 makes every request to the path fail at once with 503.
    m_state->stalls[path] = limit;
}

void PyramidServer::stall_all(std::chrono::milliseconds limit)
{
    std::lock_guard guard(m_state->lock);
    m_state->stall_everything = true;
    m_state->stall_everything_limit = limit;
}

void PyramidServer::release_stalls()
{
    {
        std::lock_guard guard(m_state->lock);
        m_state->stalls.clear();
        m_state->stall_everything = false;
        // Bumped so that every request held before this call sees a change and stops waiting.
        ++m_state->release_generation;
    }
    m_state->wake.notify_all();
    // The held requests go on on their own threads: once this returns, stalled_now() counts
    // only requests held after it (a test that waits for the next stall must not see the last).
    std::unique_lock guard(m_state->lock);
    // Waits at most 10 seconds for the held requests to leave.
    m_state->wake.wait_for(guard, std::chrono::seconds(10), [&] { return m_state->stalled == 0; });
}

void PyramidServer::clear_hooks()
{
    {
        std::lock_guard guard(m_state->lock);
        m_state->fails.clear();
        m_state->delays.clear();
        m_state->replacements.clear();
        m_state->trickles.clear();
        m_state->endless.clear();
    }
    // The request hook, the log and the counts are kept; only per-path behaviour is cleared and
    // stalls are released.
    release_stalls();
}

void PyramidServer::on_request(std::function<void(std::string const& path)> hook)
{
    std::lock_guard guard(m_state->lock);
    m_state->hook = std::move(hook);
}

std::size_t PyramidServer::request_count(std::string const& path) const
{
    std::lock_guard guard(m_state->lock);
    // Counts only logged requests, so requests made while logging was off count 0.
    return static_cast<std::size_t>(std::count(m_state->requests.begin(), m_state->requests.end(), path));
}

std::size_t PyramidServer::total_requests() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->total;
}

void PyramidServer::log_requests(bool on)
{
    std::lock_guard guard(m_state->lock);
    m_state->logging = on;
}

std::vector<std::string> PyramidServer::requests() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->requests;
}

std::size_t PyramidServer::stalled_now() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->stalled;
}

void PyramidServer::reset_counts()
{
    std::lock_guard guard(m_state->lock);
    m_state->requests.clear();
    // The current stalls and all hooks are left as they are.
    m_state->total = 0;
}

// Claims `count` levels whose sizes have nothing to do with any picture: level i gets size (i + 1)
// by (i + 1) and a 1x1 grid, so count 3 gives 1x1, 2x2 and 3x3.
void claim_levels(XnPropertySet& set, std::uint32_t count)
{
    XnValue value;
    value.set_uint32(count);
    set.set(ImageHeaderId::kLevelCount, value);
    for (std::uint32_t level = 0; level < count; ++level) {
        value.set_size(std::int32_t(level + 1), std::int32_t(level + 1));
        set.set(ImageHeaderId::level_size(level), value);
        value.set_size(1, 1);
        set.set(ImageHeaderId::level_grid(level), value);
    }
}

} // namespace krbtest
