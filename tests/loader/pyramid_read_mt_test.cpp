// The reader and its mesh readers over pyramids built by the test builder, from a folder, a
// container file and a loopback HTTP server.
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value.h"
#include "loader/image_reader.h"
#include "loader/krbkalod.h"
#include "loader_test_support.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using namespace krbkalod;
using namespace loadertest;

enum class Source { Folder, Container, Http };

struct ReadCase {
    char const* name;
    Source source;
    CodecId codec;
    std::uint32_t storage_mode;
    bool compressed_header;
};

ReadCase const kReadCases[] = {
    { "folder_raw", Source::Folder, kCodecRaw, 2, false },
    { "folder_zlib_gzip_header", Source::Folder, CodecId::from_text("ZLib"), 2, true },
    { "folder_jpeg", Source::Folder, kCodecRealJpeg, 2, false },
    { "folder_mode4", Source::Folder, kCodecRaw, 4, false },
    { "container_raw", Source::Container, kCodecRaw, 2, false },
    { "container_pal1", Source::Container, CodecId::from_text("Pal1"), 2, false },
    { "http_raw", Source::Http, kCodecRaw, 2, false },
    { "http_own_jpeg", Source::Http, CodecId::from_text("TJS0"), 2, true },
};

krbtest::PyramidOptions small_tiles()
{
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    return options;
}

class PyramidReadTest : public ::testing::TestWithParam<ReadCase> { };

TEST_P(PyramidReadTest, EveryTileRawAndDecoded)
{
    ReadCase const& c = GetParam();
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    options.codec = c.codec;
    options.storage_mode = c.storage_mode;
    options.compressed_header = c.compressed_header;
    options.store
        = c.source == Source::Container ? krbtest::PyramidStore::Container : krbtest::PyramidStore::Folder;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(75, 41, 3), dir.path(), options);
    std::unique_ptr<krbtest::PyramidServer> server;
    std::string location = pyramid.loader_location();
    if (c.source == Source::Http) {
        server = std::make_unique<krbtest::PyramidServer>(pyramid);
        location = server->loader_location(pyramid);
    }

    auto reader = open_reader(location);
    std::uint32_t count = 0;
    ASSERT_EQ(reader->get_level_count(&count), kOk);
    ASSERT_EQ(count, pyramid.level_count());
    for (std::uint32_t level = 0; level < count; ++level) {
        LevelInfo info {};
        ASSERT_EQ(reader->get_level_info(level, &info), kOk);
        EXPECT_EQ(info.width, pyramid.levels[level].width);
        EXPECT_EQ(info.height, pyramid.levels[level].height);
        EXPECT_EQ(info.columns, pyramid.levels[level].columns);
        EXPECT_EQ(info.rows, pyramid.levels[level].rows);
    }
    MeshInfo mesh {};
    ASSERT_EQ(reader->get_mesh_info(&mesh), kOk);
    EXPECT_EQ(mesh.mesh_width, 16u);
    EXPECT_EQ(mesh.row_bytes, pyramid.tile_row_bytes());
    ImageInfo image {};
    ASSERT_EQ(reader->get_image_info(&image), kOk);
    EXPECT_EQ(image.storage_mode, c.storage_mode);
    EXPECT_EQ(std::memcmp(image.guid, pyramid.guid.data(), 16), 0);

    MeshReader* raw_meshes = nullptr;
    ASSERT_EQ(reader->create_mesh_reader(&raw_meshes), kOk);
    Ref<MeshReader> meshes(raw_meshes);
    std::vector<std::uint8_t> bits(mesh.mesh_bytes);
    std::vector<std::uint8_t> file(64 * 1024);
    for (std::uint32_t level = 0; level < count; ++level) {
        for (std::uint32_t y = 0; y < pyramid.levels[level].rows; ++y) {
            for (std::uint32_t x = 0; x < pyramid.levels[level].columns; ++x) {
                SCOPED_TRACE(testing::Message() << level << "/" << x << "/" << y);
                ASSERT_EQ(meshes->read_mesh(level, x, y, bits.data()), kOk);
                // What the tile decoder makes of the file; for lossless codecs the picture itself.
                EXPECT_TRUE(pyramid.tile_matches(level, x, y, bits.data(), mesh.row_bytes));
                if (pyramid.lossless) {
                    EXPECT_TRUE(pyramid.tile_matches(level, x, y, bits.data(), mesh.row_bytes, 0));
                }
                std::uint32_t size = static_cast<std::uint32_t>(file.size());
                ASSERT_EQ(meshes->read_mesh_data(level, x, y, file.data(), &size), kOk);
                EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + size),
                    pyramid.tile_file(level, x, y));
            }
        }
    }
    std::uint32_t const columns = pyramid.levels[pyramid.finest()].columns;
    EXPECT_EQ(meshes->read_mesh(pyramid.finest(), columns, 0, bits.data()), kOutOfRange);
}

INSTANTIATE_TEST_SUITE_P(Sources, PyramidReadTest, ::testing::ValuesIn(kReadCases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PyramidRead, HeaderMissingOverHttpIsNotFound)
{
    krbtest::TempDir dir;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(20, 20), dir.path(), small_tiles());
    krbtest::PyramidServer server(pyramid);
    open_reader(server.url("nothing/here"), kNotFound);
    server.fail(pyramid.served_path("pic.IMH"), 500);
    open_reader(server.loader_location(pyramid), kError);
    open_reader("http://127.0.0.1:" + std::to_string(krbtest::closed_port()) + "/x/pic", kError);
}

// The header file of a small pyramid, for servers that send it their own way; compressed and
// larger than 64 KiB with `large`.
std::string small_header_bytes(bool large = false)
{
    krbtest::PyramidOptions options;
    options.store = krbtest::PyramidStore::Memory;
    options.tile_size = 8;
    if (large) {
        options.compressed_header = true;
        // Bytes that do not compress.
        options.edit_header = [](XnPropertySet& set) {
            std::vector<std::uint8_t> bytes(150000);
            std::uint32_t state = 1;
            for (auto& byte : bytes) {
                state = state * 1103515245u + 12345u;
                byte = static_cast<std::uint8_t>(state >> 24);
            }
            XnValue v;
            v.set_bytes(static_cast<std::uint32_t>(bytes.size()), bytes.data());
            set.set(0x80000FFFu, v);
        };
    }
    krbtest::TempDir dir;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(20, 20), dir.path(), options);
    return std::string(pyramid.header_file().begin(), pyramid.header_file().end());
}

// A header that arrives a byte at a time, slower than the reader waits for it, fails as timed
// out, not as a header that is not valid: from its first byte on, or after more than the first
// 64 KiB of a compressed one (its gzip body closes the stream it inflates when it fails).
TEST(PyramidRead, ATricklingHeaderTimesOut)
{
    using namespace std::chrono_literals;
    for (bool const large : { false, true }) {
        SCOPED_TRACE(large ? "compressed, past its first 64 KiB" : "from its first byte");
        std::string const header = small_header_bytes(large);
        std::size_t const at_once = large ? 8 + 65536 + 4096 : 0;
        if (large) {
            ASSERT_GT(header.size(), at_once + 1000) << "the header goes on past what is sent at once";
        }
        krbtest::RawServer server([header, at_once, large](int fd, std::atomic<bool> const& stop) {
            krbtest::read_request(fd);
            krbtest::send_text(fd,
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(header.size()) + "\r\n\r\n"
                    + header.substr(0, at_once));
            for (std::size_t i = at_once; i < header.size() && !stop; ++i) {
                krbtest::send_text(fd, header.substr(i, 1));
                krbtest::idle(stop, large ? 500ms : 2s);
            }
            krbtest::idle(stop, 30s);
        });
        open_reader(server.url("/slow/pic"), kTimedOut);
    }
}

// A reader of a small pyramid whose server holds every request for its header.
struct StalledHeader {
    StalledHeader()
        : pyramid(krbtest::build_pyramid(krbtest::gradient_picture(20, 20), dir.path(), small_tiles()))
        , server(pyramid)
        , location(server.loader_location(pyramid))
    {
        server.stall(pyramid.served_path(pyramid.header_name()));
        ImageReader* raw = nullptr;
        if (ImageReader::create_instance(raw) == kOk) reader.reset(raw);
    }
    CImageReader& inner() { return static_cast<CImageReader&>(*reader); }

    krbtest::TempDir dir;
    krbtest::BuiltPyramid const pyramid;
    krbtest::PyramidServer server;
    std::string const location;
    Ref<ImageReader> reader;
};

// A close given while an open waits to begin (here: for the reader's lock) ends that open as
// cancelled before it asks the server for anything; a close before an open is forgotten.
TEST(PyramidRead, ACloseDuringAnOpenEndsItBeforeItsSessionOpens)
{
    StalledHeader stalled;
    ASSERT_TRUE(stalled.reader);
    auto& [dir, pyramid, server, location, reader] = stalled;
    (void)dir;
    auto& inner = stalled.inner();

    inner.lock().lock();
    auto open = std::async(std::launch::async, [&] { return reader->open(location.c_str()); });
    // Time for the open to begin and wait for the lock held here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reader->close(), kNotOpen);
    inner.lock().unlock();
    ASSERT_EQ(open.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(open.get(), kCancelled);
    EXPECT_EQ(server.request_count(pyramid.served_path(pyramid.header_name())), 0u);

    server.release_stalls();
    EXPECT_EQ(reader->close(), kNotOpen);
    EXPECT_EQ(reader->open(location.c_str()), kOk);
}

// A close that has counted itself and closed the session before an open began, and then waits
// while that open holds the reader, closes the session again: the open, which missed the first
// close, ends as cancelled instead of waiting out its stalled server, and the close comes back.
TEST(PyramidRead, ACloseWaitingBehindAnOpenThatMissedItEndsThatOpen)
{
    StalledHeader stalled;
    ASSERT_TRUE(stalled.reader);
    auto& [dir, pyramid, server, location, reader] = stalled;
    (void)dir;
    auto& inner = stalled.inner();

    // This thread holds the reader, so the close below counts itself, closes the (not yet
    // opened) session and then waits; the open made here afterwards (the lock is recursive)
    // began after that close and does not see it.
    inner.lock().lock();
    auto close = std::async(std::launch::async, [&] { return reader->close(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto const started = std::chrono::steady_clock::now();
    Result const opened = reader->open(location.c_str());
    auto const took = std::chrono::steady_clock::now() - started;
    inner.lock().unlock();
    EXPECT_EQ(opened, kCancelled);
    EXPECT_LT(took, std::chrono::seconds(5));
    ASSERT_EQ(close.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(close.get(), kNotOpen);
    server.release_stalls();
}

TEST(PyramidRead, CloseCancelsAStalledMeshRead)
{
    krbtest::TempDir dir;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(20, 20), dir.path(), small_tiles());
    krbtest::PyramidServer server(pyramid);
    auto reader = open_reader(server.loader_location(pyramid));
    MeshReader* raw_meshes = nullptr;
    ASSERT_EQ(reader->create_mesh_reader(&raw_meshes), kOk);
    Ref<MeshReader> meshes(raw_meshes);
    server.stall(pyramid.served_path(pyramid.tile_path(0, 0, 0)));
    auto read = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> bits(8 * 24);
        return meshes->read_mesh(0, 0, 0, bits.data());
    });
    for (int i = 0; i < 500 && server.stalled_now() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.stalled_now(), 1u);
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_EQ(reader->close(), kOk);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(read.get(), kCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

// An open cut short by a close while the server holds the header at one stage or another
// (nothing answered yet, the status line only, the whole head, half of the body) answers
// kCancelled, whatever the transfer made of being cut.
TEST(PyramidRead, AnOpenClosedMidwayIsCancelled)
{
    using namespace std::chrono_literals;
    std::string const header = small_header_bytes();
    std::string const head
        = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(header.size()) + "\r\n\r\n";
    struct Stage {
        char const* name;
        std::string sent;
    };
    for (Stage const& stage :
        { Stage { "nothing", "" }, Stage { "status line", "HTTP/1.1 200 OK\r\n" }, Stage { "head", head },
            Stage { "half the body", head + header.substr(0, header.size() / 2) } }) {
        SCOPED_TRACE(stage.name);
        std::atomic<bool> held { false };
        krbtest::RawServer server([&](int fd, std::atomic<bool> const& stop) {
            krbtest::read_request(fd);
            krbtest::send_text(fd, stage.sent);
            held = true;
            krbtest::idle(stop, 30s);
        });
        ImageReader* raw = nullptr;
        ASSERT_EQ(ImageReader::create_instance(raw), kOk);
        Ref<ImageReader> reader(raw);
        std::string const location = server.url("/slow/pic");
        auto open = std::async(std::launch::async, [&] { return reader->open(location.c_str()); });
        for (int i = 0; i < 2000 && !held; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(held);
        // Time for the reader to take in what was sent.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(reader->close(), kNotOpen);
        ASSERT_EQ(open.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(open.get(), kCancelled);
    }
}

// A close that comes as the first form of the header is answered "not found": the reader asks
// for the alternate form on a session that is closing, and that open answers kCancelled too.
TEST(PyramidRead, AnOpenClosedBetweenItsTwoFormsIsCancelled)
{
    using namespace std::chrono_literals;
    std::atomic<ImageReader*> target { nullptr };
    std::atomic<int> closes { 0 };
    krbtest::RawServer server([&](int fd, std::atomic<bool> const& stop) {
        char buffer[2048];
        ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
        std::string const request(buffer, got > 0 ? std::size_t(got) : 0);
        if (request.find("/pic/pic.IMH") != std::string::npos
            && request.find("/pic/pic/pic.IMH") == std::string::npos) {
            krbtest::send_text(
                fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            if (auto* reader = target.load()) reader->close();
            ++closes;
            return;
        }
        krbtest::idle(stop, 30s);
    });
    // The close lands now before, now after the second form's request begins.
    constexpr int kRounds = 100;
    std::map<Result, int> results;
    for (int round = 0; round < kRounds; ++round) {
        ImageReader* raw = nullptr;
        ASSERT_EQ(ImageReader::create_instance(raw), kOk);
        Ref<ImageReader> reader(raw);
        target = raw;
        Result const opened = reader->open(server.url("/slow/pic").c_str());
        // The reader goes only once the server's close of it has come back.
        for (int i = 0; i < 2000 && closes < round + 1; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(closes, round + 1);
        target = nullptr;
        ++results[opened];
    }
    EXPECT_EQ(results, (std::map<Result, int> { { kCancelled, kRounds } }));
}

} // namespace
