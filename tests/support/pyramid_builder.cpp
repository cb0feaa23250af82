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
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace krbtest {

namespace {

constexpr std::uint32_t kMaxTileSize = 4096;

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b)
{
    return (a + b - 1) / b;
}

XnGuid guid_from_name(std::string const& name)
{
    // A fixed, name-dependent GUID (FNV-1a over the name, spread over 16 bytes).
    XnGuid guid {};
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int round = 0; round < 2; ++round) {
        for (char c : name + "#pyramid") {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
        for (int i = 0; i < 8; ++i)
            guid[8 * round + i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    return guid;
}

std::u16string widen(std::string const& text)
{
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
    if (stream.size() == 0) return {};
    return { stream.data(), stream.data() + stream.size() };
}

// One decoder per thread: codecs keep scratch buffers, and building all of them per tile is
// wasteful.
TileDecoder& thread_decoder()
{
    thread_local TileDecoder decoder;
    return decoder;
}

// Decodes a tile file as a loader of this image does; false when it does not decode.
bool decode_tile_file(BuiltPyramid const& pyramid, std::vector<std::uint8_t> const& file, Picture& out)
{
    TileDecoder& decoder = thread_decoder();
    std::uint32_t const t = pyramid.tile_size;
    std::uint32_t const stride = pyramid.tile_row_bytes();
    if (!decoder.set_geometry(t, t, stride)) return false;
    decoder.set_guid(pyramid.guid);
    decoder.set_no_guid(pyramid.tiles_without_guid);
    decoder.set_mode(static_cast<std::int32_t>(pyramid.storage_mode));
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
    Picture out(tile, tile, o.pad_blue, o.pad_green, o.pad_red);
    std::uint32_t const x0 = x * tile;
    std::uint32_t const y0 = y * tile;
    std::uint32_t const w = std::min(tile, level.width - x0);
    std::uint32_t const h = std::min(tile, level.height - y0);
    for (std::uint32_t row = 0; row < h; ++row)
        std::copy_n(level.picture.at(x0, y0 + row), std::size_t { w } * 3, out.at(0, row));
    if (o.pad_with_colour) return out;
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

std::size_t BuiltPyramid::tile_count() const
{
    return m_tiles ? m_tiles->size() : 0;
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
    if (options.store == PyramidStore::Container) return container_path() + "|";
    return folder.string() + "/";
}

std::string BuiltPyramid::loader_location() const
{
    return folder.string() + (options.store == PyramidStore::Container ? "|" : "");
}

std::string BuiltPyramid::container_path() const
{
    if (options.store != PyramidStore::Container) return {};
    return (folder / (options.name + ".VRK")).string();
}

std::string BuiltPyramid::tile_path(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    char text[64];
    std::snprintf(text, sizeof text, "%u/%X%X/%X%X/%X%X/%X%X.%s", level, (x >> 12) & 15, (y >> 12) & 15,
        (x >> 8) & 15, (y >> 8) & 15, (x >> 4) & 15, (y >> 4) & 15, x & 15, y & 15,
        storage_mode == 4 ? "jpg" : "IM");
    return text;
}

std::size_t BuiltPyramid::tile_index(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    if (level >= levels.size() || x >= levels[level].columns || y >= levels[level].rows)
        throw std::out_of_range("no such tile");
    return m_level_first[level] + std::size_t { y } * levels[level].columns + x;
}

std::uint32_t BuiltPyramid::tile_width_inside(std::uint32_t level, std::uint32_t x) const
{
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
    tile_index(level, x, y);
    return cut_tile(levels[level], tile_size, x, y, options);
}

std::vector<std::uint8_t> const& BuiltPyramid::tile_file(
    std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    return (*m_tiles)[tile_index(level, x, y)];
}

Picture BuiltPyramid::decoded_tile(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    Picture out;
    if (!decode_tile_file(*this, tile_file(level, x, y), out))
        throw std::runtime_error("tile " + tile_path(level, x, y) + " does not decode");
    return out;
}

bool BuiltPyramid::tile_matches(std::uint32_t level, std::uint32_t x, std::uint32_t y,
    std::uint8_t const* rows, std::uint32_t stride, int tolerance) const
{
    Picture const reference = tolerance >= 0 ? expected_tile(level, x, y) : decoded_tile(level, x, y);
    std::uint32_t const w = tile_width_inside(level, x);
    std::uint32_t const h = tile_height_inside(level, y);
    int const limit = std::max(tolerance, 0);
    for (std::uint32_t row = 0; row < h; ++row) {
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
    gzip.close();
    if (gzip.error() != StreamError::None) throw std::runtime_error("gzip close failed");
    return bytes_of(out);
}

std::vector<std::uint8_t> info_bytes(BuiltPyramid const& pyramid)
{
    std::vector<std::uint8_t> bytes;
    auto put = [&bytes](std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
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
    std::uint32_t const quality = static_cast<std::uint32_t>(std::clamp(o.quality, 1, 100));
    CRealJpegCompressor::Params real_params { quality, 0 };
    CJCompJpegCompressor::Params jcomp_params { quality, 0 };
    void const* params = o.codec_params;
    if (!params && codec.id() == kCodecRealJpeg) params = &real_params;
    if (!params && codec.id() == kCodecJCompJpeg) params = &jcomp_params;

    UncheckedMemoryOutputStream out;
    if (pyramid.storage_mode == 4) {
        std::uint32_t w = tile.width, h = tile.height;
        if (o.jpeg_edge_tiles_cropped) {
            w = inside_width;
            h = inside_height;
        }
        CodecImageInfo const info = CodecImageInfo::describe(w, h, tile.stride(), tile.pixels.data());
        if (codec.encode(&out, w, h, tile.stride(), tile.pixels.data(), &info, params) == 0)
            throw std::runtime_error("JPEG encoding of a tile failed");
        return bytes_of(out);
    }
    UncheckedMemoryOutputStream payload;
    CodecImageInfo const info
        = CodecImageInfo::describe(tile.width, tile.height, tile.stride(), tile.pixels.data());
    if (codec.encode(&payload, tile.width, tile.height, tile.stride(), tile.pixels.data(), &info, params)
        == 0)
        throw std::runtime_error("codec \"" + codec.id().text() + "\" refused a tile");
    std::vector<std::uint8_t> file;
    std::string const id = codec.id().text();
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
        std::error_code ec;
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
        if (m_vrk) m_vrk->close();
    }

    void put(std::string const& name, std::vector<std::uint8_t> const& bytes)
    {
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
        if (m_vrk && !m_vrk->commit()) throw std::runtime_error("container commit failed");
    }

private:
    BuiltPyramid const& m_pyramid;
    std::unique_ptr<VRKVOKA> m_vrk;
};

} // namespace

BuiltPyramid build_pyramid(
    Picture const& picture, std::filesystem::path const& parent, PyramidOptions const& options)
{
    if (picture.empty()) throw std::invalid_argument("empty picture");
    if (options.tile_size == 0 || options.tile_size > kMaxTileSize)
        throw std::invalid_argument("tile size must be 1..4096");
    if (options.name.empty()) throw std::invalid_argument("empty image name");
    if (options.storage_mode == 4 && !options.write_header)
        throw std::invalid_argument("storage mode 4 needs a header");

    BuiltPyramid pyramid;
    pyramid.options = options;
    if (pyramid.options.guid == XnGuid {}) pyramid.options.guid = guid_from_name(options.name);
    if (pyramid.options.location.empty()) pyramid.options.location = options.name;
    pyramid.parent = std::filesystem::absolute(parent);
    pyramid.folder = pyramid.parent / options.name;
    pyramid.guid = pyramid.options.guid;
    pyramid.tile_size = options.tile_size;
    pyramid.storage_mode = options.write_header ? options.storage_mode : 2;
    pyramid.tiles_without_guid = !options.tiles_carry_guid || !options.write_header;

    TileDecoder& codecs = thread_decoder();
    CImageCompressor* codec = codecs.codec(pyramid.storage_mode == 4 ? kCodecRealJpeg : options.codec);
    if (!codec) throw std::invalid_argument("codec \"" + options.codec.text() + "\" is not registered");
    pyramid.lossless = codec->is_lossless();

    // Levels, finest first, then reversed so that level 0 is the coarsest.
    std::vector<Picture> pictures { picture };
    while (pictures.back().width > options.tile_size || pictures.back().height > options.tile_size)
        pictures.push_back(halve_picture(pictures.back()));
    std::reverse(pictures.begin(), pictures.end());
    for (Picture& p : pictures) {
        PyramidLevel level;
        level.width = p.width;
        level.height = p.height;
        level.columns = ceil_div(p.width, options.tile_size);
        level.rows = ceil_div(p.height, options.tile_size);
        level.picture = std::move(p);
        pyramid.levels.push_back(std::move(level));
    }

    pyramid.m_tiles = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    PyramidSink sink(pyramid);
    if (options.write_header) {
        XnImageHeader set;
        fill_header_properties(set, pyramid);
        if (options.edit_header) options.edit_header(set);
        sink.put(pyramid.header_name(), header_bytes(set, options.compressed_header));
    }
    if (options.write_info) sink.put(pyramid.info_name(), info_bytes(pyramid));

    for (std::uint32_t l = 0; l < pyramid.level_count(); ++l) {
        PyramidLevel const& level = pyramid.levels[l];
        pyramid.m_level_first.push_back(pyramid.m_tiles->size());
        for (std::uint32_t y = 0; y < level.rows; ++y)
            for (std::uint32_t x = 0; x < level.columns; ++x) {
                Picture const tile = cut_tile(level, options.tile_size, x, y, pyramid.options);
                std::uint32_t const w = std::min(options.tile_size, level.width - x * options.tile_size);
                std::uint32_t const h = std::min(options.tile_size, level.height - y * options.tile_size);
                std::vector<std::uint8_t> file = encode_tile(pyramid, *codec, tile, w, h);
                sink.put(pyramid.tile_path(l, x, y), file);
                pyramid.total_tile_bytes += file.size();
                pyramid.m_tiles->push_back(std::move(file));
                if (options.verify) {
                    Picture decoded;
                    if (!decode_tile_file(pyramid, pyramid.m_tiles->back(), decoded))
                        throw std::runtime_error("tile " + pyramid.tile_path(l, x, y) + " does not decode");
                    for (std::uint32_t row = 0; row < h; ++row)
                        for (std::uint32_t i = 0; i < 3 * w; ++i)
                            pyramid.max_error = std::max(pyramid.max_error,
                                std::abs(int { decoded.at(0, row)[i] } - int { tile.at(0, row)[i] }));
                }
            }
    }
    sink.finish();
    return pyramid;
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
    if (pyramid.options.store == PyramidStore::Folder) {
        write_file(pyramid.folder / name, bytes);
        return;
    }
    auto vrk = open_container(pyramid, false);
    VRK_FILE* file = vrk->create_inner_file(name.c_str());
    if (!file) throw std::runtime_error("cannot create inner file " + name);
    if (!bytes.empty() && !file->write(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())))
        throw std::runtime_error("cannot write inner file " + name);
    if (!file->set_file_size(static_cast<std::uint32_t>(bytes.size())) || !vrk->commit())
        throw std::runtime_error("cannot store inner file " + name);
    vrk->close();
}

bool remove_pyramid_file(BuiltPyramid const& pyramid, std::string const& name)
{
    if (pyramid.options.store == PyramidStore::Folder) {
        std::error_code error;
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
        if (!file) return bytes;
        bytes.resize(static_cast<std::size_t>(file.tellg()));
        file.seekg(0);
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    auto vrk = open_container(pyramid, true);
    VRK_FILE* file = vrk->lookup_inner_file(name.c_str());
    if (!file) return bytes;
    bytes.resize(file->get_file_size());
    if (!bytes.empty() && !file->read(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())))
        bytes.clear();
    file->close();
    vrk->close();
    return bytes;
}

// ---- PyramidServer ----

struct PyramidServer::State {
    std::filesystem::path root;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping { false };
    std::uint64_t release_generation { 0 };
    std::map<std::string, int> fails;
    std::map<std::string, std::chrono::milliseconds> delays;
    std::map<std::string, std::chrono::milliseconds> stalls;
    bool stall_everything { false };
    std::chrono::milliseconds stall_everything_limit { 0 };
    std::size_t stalled { 0 };
    std::vector<std::string> requests;
    std::function<void(std::string const&)> hook;

    void serve(httplib::Request const& request, httplib::Response& response)
    {
        std::string const path = request.path.empty() ? std::string() : request.path.substr(1);
        std::function<void(std::string const&)> call;
        std::chrono::milliseconds wait_for { 0 };
        std::chrono::milliseconds stall_limit { -1 };
        int fail = 0;
        {
            std::lock_guard guard(lock);
            requests.push_back(path);
            call = hook;
            if (auto it = fails.find(path); it != fails.end()) fail = it->second;
            if (auto it = delays.find(path); it != delays.end()) wait_for = it->second;
            if (auto it = stalls.find(path); it != stalls.end()) stall_limit = it->second;
            if (stall_everything) stall_limit = stall_everything_limit;
        }
        if (call) call(path);
        if (stall_limit.count() >= 0) {
            std::unique_lock guard(lock);
            std::uint64_t const generation = release_generation;
            ++stalled;
            bool const released = wake.wait_for(
                guard, stall_limit, [&] { return stopping || release_generation != generation; });
            --stalled;
            if (!released || stopping) {
                response.status = 503;
                return;
            }
        }
        if (wait_for.count() > 0) {
            std::unique_lock guard(lock);
            wake.wait_for(guard, wait_for, [&] { return stopping; });
        }
        if (fail != 0) {
            response.status = fail;
            return;
        }
        if (path.find("..") != std::string::npos) {
            response.status = 400;
            return;
        }
        std::filesystem::path const file_path = root / path;
        std::error_code error;
        if (!std::filesystem::is_regular_file(file_path, error)) {
            response.status = 404;
            return;
        }
        std::ifstream file(file_path, std::ios::binary | std::ios::ate);
        std::string body(file ? static_cast<std::size_t>(file.tellg()) : 0, '\0');
        file.seekg(0);
        if (!file || !file.read(body.data(), static_cast<std::streamsize>(body.size()))) {
            response.status = 404;
            return;
        }
        response.set_content(std::move(body), "application/octet-stream");
    }
};

PyramidServer::PyramidServer(std::filesystem::path root)
    : m_state(std::make_shared<State>())
    , m_http(std::make_unique<HttpServer>())
{
    m_state->root = std::move(root);
    std::shared_ptr<State> state = m_state;
    m_http->server().Get(
        "/.*", [state](httplib::Request const& req, httplib::Response& res) { state->serve(req, res); });
}

PyramidServer::~PyramidServer()
{
    {
        std::lock_guard guard(m_state->lock);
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
    return url(pyramid.options.name);
}

std::string PyramidServer::tile_address(
    BuiltPyramid const& pyramid, std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    return url(pyramid.served_path(pyramid.tile_path(level, x, y)));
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
        ++m_state->release_generation;
    }
    m_state->wake.notify_all();
}

void PyramidServer::clear_hooks()
{
    {
        std::lock_guard guard(m_state->lock);
        m_state->fails.clear();
        m_state->delays.clear();
    }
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
    return static_cast<std::size_t>(std::count(m_state->requests.begin(), m_state->requests.end(), path));
}

std::size_t PyramidServer::total_requests() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->requests.size();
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
}

} // namespace krbtest
