// The image download job over pyramids built by the test builder.
#include "container/vrk_file.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/strings/cn_url.h"
#include "foundation/values/xn_image_header.h"
#include "loader/image_reader.h"
#include "loader/jobs/image_downloader.h"
#include "loader/krbkalod.h"
#include "loader/storage/header_writer.h"
#include "loader_test_support.h"
#include "platform/base/folder_lock.h"
#include "tests/support/child_hold.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace krbkalod;
using namespace loadertest;

std::vector<std::uint8_t> read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

krbtest::PyramidOptions options_with(krbtest::PyramidStore store = krbtest::PyramidStore::Folder)
{
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    options.store = store;
    return options;
}

class ImageDownloaderTest : public ::testing::Test {
protected:
    // 5 levels: 70 x 50 with 8-pixel tiles.
    void build(krbtest::PyramidStore store = krbtest::PyramidStore::Folder)
    {
        m_pyramid = krbtest::build_pyramid(
            krbtest::gradient_picture(70, 50, 5), m_source.path(), options_with(store));
        // The side files the job copies next to the header.
        auto const side = m_pyramid.folder;
        if (store == krbtest::PyramidStore::Folder) {
            std::ofstream(side / "pic.IMF") << "image frame description";
            std::ofstream(side / "pic.jpg") << "preview";
        }
    }
    fs::path copy_folder() const { return m_out.path() / "copy"; }
    std::string copy_location() const { return copy_folder().string(); }

    // Starts a copy of `location` into out/copy and waits for it; the status.
    Result copy(
        std::string const& location, std::int32_t levels = -1, std::vector<std::uint32_t>* progress = nullptr)
    {
        auto job = new_image_job();
        Result const started = job->start(
            location.c_str(), m_out.path().string().c_str(), "copy", "copied here", levels, 0, 0);
        if (started != kOk) return started;
        return wait_for<ImageDownloader, std::uint32_t>(*job, [&](std::uint32_t done, std::uint32_t total) {
            if (progress && total > 0) progress->push_back(done * 100 / total);
        });
    }

    // Every tile of the copy read back through a reader equals the source's tile file.
    void expect_copy_reads_back(std::uint32_t levels)
    {
        auto reader = open_reader(copy_location());
        std::uint32_t count = 0;
        ASSERT_EQ(reader->get_level_count(&count), kOk);
        ASSERT_EQ(count, levels);
        MeshReader* raw = nullptr;
        ASSERT_EQ(reader->create_mesh_reader(&raw), kOk);
        Ref<MeshReader> meshes(raw);
        std::vector<std::uint8_t> bits(m_pyramid.tile_row_bytes() * 8);
        for (std::uint32_t level = 0; level < levels; ++level)
            for (std::uint32_t y = 0; y < m_pyramid.levels[level].rows; ++y)
                for (std::uint32_t x = 0; x < m_pyramid.levels[level].columns; ++x) {
                    ASSERT_EQ(meshes->read_mesh(level, x, y, bits.data()), kOk);
                    EXPECT_TRUE(
                        m_pyramid.tile_matches(level, x, y, bits.data(), m_pyramid.tile_row_bytes(), 0));
                }
    }

    krbtest::TempDir m_source;
    krbtest::TempDir m_out;
    krbtest::BuiltPyramid m_pyramid;
};

TEST_F(ImageDownloaderTest, CopiesFromAFolderAndReadsBack)
{
    build();
    std::vector<std::uint32_t> progress;
    ASSERT_EQ(copy(m_pyramid.loader_location(), -1, &progress), kOk);
    ASSERT_GE(m_pyramid.level_count(), 4u);
    expect_copy_reads_back(m_pyramid.level_count());
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100u);
    // The copy lies in the alternate form, with its side files and no temporaries.
    EXPECT_EQ(read_file(copy_folder() / "copy" / "copy.IMF"), read_file(m_pyramid.folder / "pic.IMF"));
    EXPECT_EQ(read_file(copy_folder() / "copy" / "copy.jpg"), read_file(m_pyramid.folder / "pic.jpg"));
    for (auto const& entry : fs::recursive_directory_iterator(copy_folder())) {
        auto const name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".P") || name.ends_with(".$$$")) << name;
    }
}

TEST_F(ImageDownloaderTest, CopiesFromAContainerAndOverHttp)
{
    build(krbtest::PyramidStore::Container);
    ASSERT_TRUE(krbtest::remove_pyramid_file(m_pyramid, "pic.IMF"));
    ASSERT_EQ(copy(m_pyramid.loader_location()), kNotFound) << "the container holds no .IMF";

    krbtest::TempDir other;
    m_pyramid = krbtest::build_pyramid(krbtest::gradient_picture(70, 50, 5), other.path(), options_with());
    std::ofstream(m_pyramid.folder / "pic.IMF") << "frame";
    krbtest::PyramidServer server(m_pyramid);
    ASSERT_EQ(copy(server.loader_location(m_pyramid)), kOk);
    expect_copy_reads_back(m_pyramid.level_count());

    // A second copy fetches no mesh again.
    server.reset_counts();
    ASSERT_EQ(copy(server.loader_location(m_pyramid)), kOk);
    for (auto const& path : server.requests())
        EXPECT_TRUE(path.ends_with(".IMH") || path.ends_with(".IMF") || path.ends_with(".jpg")
            || path.ends_with(".IMJ"))
            << path;
}

// One job runs a second copy once the first has ended: the same folder again fetches no mesh,
// and the meshes found there still add their sizes to the byte counter, so both runs count
// the same bytes; a copy to another folder is complete.
TEST_F(ImageDownloaderTest, ASecondCopyWithTheSameJob)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    auto job = new_image_job();
    auto* downloader = static_cast<CImageDownloader*>(job.get());
    auto run = [&](char const* name) {
        Result const started = job->start(server.loader_location(m_pyramid).c_str(),
            m_out.path().string().c_str(), name, "copied here", -1, 0, 0);
        return started == kOk ? wait_for(*job) : started;
    };
    ASSERT_EQ(run("copy"), kOk);
    std::uint64_t const first = downloader->bytes_copied();
    EXPECT_GE(first, m_pyramid.total_tile_bytes);

    server.reset_counts();
    ASSERT_EQ(run("copy"), kOk);
    for (auto const& path : server.requests())
        EXPECT_FALSE(path.ends_with(".IM")) << "fetched again: " << path;
    EXPECT_EQ(downloader->bytes_copied(), first);
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    EXPECT_EQ(job->get_progress(&done, &total), kOk);
    EXPECT_EQ(done, total);

    ASSERT_EQ(run("again"), kOk);
    EXPECT_EQ(downloader->bytes_copied(), first);
    EXPECT_TRUE(fs::exists(m_out.path() / "again" / "again" / m_pyramid.tile_path(m_pyramid.finest(), 0, 0)));
}

TEST_F(ImageDownloaderTest, ContainerSourceWithItsSideFiles)
{
    build(krbtest::PyramidStore::Container);
    // Put the .IMF into the container as well.
    {
        InetSession session;
        ASSERT_TRUE(session.open(nullptr, 0));
        CountedPtr<VRKVOKA> holder;
        CnUrl const url((m_pyramid.container_path() + "|pic.IMF").c_str());
        VRKVOKA* container = session.get_container(holder, url, kContainerRead | kContainerWrite);
        ASSERT_NE(container, nullptr);
        VRK_FILE* file = container->create_inner_file("pic.IMF");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->write("frame", 0, 5));
        holder.release();
        session.release();
    }
    ASSERT_EQ(copy(m_pyramid.loader_location()), kOk);
    expect_copy_reads_back(m_pyramid.level_count());
}

TEST_F(ImageDownloaderTest, LevelLimitCutsTheHeader)
{
    build();
    ASSERT_EQ(copy(m_pyramid.loader_location(), 2), kOk);
    expect_copy_reads_back(2);
    EXPECT_FALSE(fs::exists(copy_folder() / "copy" / "2"));
    auto const bytes = read_file(copy_folder() / "copy" / "copy.IMH");
    MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
    XnImageHeader header;
    ASSERT_TRUE(header.load(in));
    std::uint32_t count = 0;
    ASSERT_TRUE(header.get_level_count(count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(header.contains(ImageHeaderId::level_size(2)));
    std::int32_t width = 0;
    std::int32_t height = 0;
    XnValue value;
    ASSERT_TRUE(header.get(ImageHeaderId::kImageSize, value));
    ASSERT_TRUE(value.get_size(width, height));
    EXPECT_EQ(static_cast<std::uint32_t>(width), m_pyramid.levels[1].width);
    ASSERT_TRUE(header.get(kHeaderLocationTextId, value));
    CnWString text;
    ASSERT_TRUE(value.get_text(text));
    EXPECT_EQ(CnString(text), CnString("copied here"));
}

TEST_F(ImageDownloaderTest, StartRefusals)
{
    build();
    auto job = new_image_job();
    std::string const source = m_pyramid.loader_location();
    std::string const out = m_out.path().string();
    for (char const* name : { "..", "a/b", "a\\..\\b", "c:d", "x..y" })
        EXPECT_EQ(job->start(source.c_str(), out.c_str(), name, "", -1, 0, 0), kInvalidArgument) << name;
    EXPECT_EQ(job->start("", out.c_str(), "copy", "", -1, 0, 0), kInvalidArgument);
    EXPECT_EQ(job->stop(), kError);
    std::uint32_t done = 9;
    std::uint32_t total = 9;
    EXPECT_EQ(job->get_progress(&done, &total), kOk);

    // Trimmed directory and name; an empty name takes the source's.
    ASSERT_EQ(job->start(source.c_str(), (out + "/ ").c_str(), "", "", -1, 0, 0), kOk);
    EXPECT_EQ(job->start(source.c_str(), out.c_str(), "again", "", -1, 0, 0), kError);
    EXPECT_EQ(wait_for(*job), kOk);
    EXPECT_TRUE(fs::exists(m_out.path() / "pic" / "pic" / "pic.IMH"));
    EXPECT_EQ(static_cast<CImageDownloader*>(job.get())->destination_folder(),
        CnString((m_out.path() / "pic").string().c_str()).replace_all("/", "\\"));
}

TEST_F(ImageDownloaderTest, AFailedRunInAFreshFolderLeavesNothing)
{
    build();
    fs::remove(m_pyramid.folder / "pic.IMF");
    EXPECT_EQ(copy(m_pyramid.loader_location()), kNotFound);
    EXPECT_FALSE(fs::exists(copy_folder()));
    EXPECT_EQ(copy(m_source.path().string() + "/nothing"), kNotFound);
    EXPECT_FALSE(fs::exists(copy_folder()));
    // Nor the folders it made on the way to its own.
    auto job = new_image_job();
    ASSERT_EQ(job->start(m_pyramid.loader_location().c_str(), (m_out.path() / "a" / "b").string().c_str(),
                  "copy", "", -1, 0, 0),
        kOk);
    EXPECT_EQ(wait_for(*job), kNotFound);
    EXPECT_EQ(files_below(m_out.path()), (std::map<std::string, std::string> {}));
}

// A later run that fails on the server or is stopped takes back only what it wrote; an
// earlier complete copy stays as it was.
TEST_F(ImageDownloaderTest, AFailedOrStoppedRunKeepsAnEarlierCopy)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    ASSERT_EQ(copy(server.loader_location(m_pyramid), 2), kOk);
    auto const header_before = read_file(copy_folder() / "copy" / "copy.IMH");

    // The full copy fails on one tile of level 3 after fetching others.
    std::uint32_t const level = 3;
    server.fail(m_pyramid.served_path(m_pyramid.tile_path(level, 1, 1)), 500);
    EXPECT_EQ(copy(server.loader_location(m_pyramid)), kError);
    EXPECT_EQ(read_file(copy_folder() / "copy" / "copy.IMH"), header_before);
    EXPECT_FALSE(fs::exists(copy_folder() / "copy" / m_pyramid.tile_path(level, 0, 0)));
    EXPECT_FALSE(fs::exists(copy_folder() / "copy" / m_pyramid.tile_path(2, 0, 0)));
    expect_copy_reads_back(2);

    // Stopped half-way on a stalled tile.
    server.clear_hooks();
    server.stall(m_pyramid.served_path(m_pyramid.tile_path(level, 1, 1)));
    auto job = new_image_job();
    ASSERT_EQ(job->start(server.loader_location(m_pyramid).c_str(), m_out.path().string().c_str(), "copy", "",
                  -1, 0, 0),
        kOk);
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    for (int i = 0; i < 4000 && server.stalled_now() == 0 && is_running(job->get_progress(&done, &total));
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.stalled_now(), 1u) << "status " << job->get_progress(&done, &total);
    EXPECT_EQ(job->get_progress(&done, &total), kCopying);
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, total);
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_EQ(job->stop(), kOk);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(job->get_progress(&done, &total), kCancelled);
    EXPECT_EQ(read_file(copy_folder() / "copy" / "copy.IMH"), header_before);
    EXPECT_FALSE(fs::exists(copy_folder() / "copy" / m_pyramid.tile_path(level, 0, 0)));
    expect_copy_reads_back(2);
}

// A stop() that comes at once after start(), before the job's reader has opened its session,
// is remembered: the reader's request for the (stalled) header never outlives it, and the
// run ends cancelled within stop()'s wait.
TEST_F(ImageDownloaderTest, AStopRightAfterStartIsNotLost)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    server.stall(m_pyramid.served_path(m_pyramid.header_name()));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto job = new_image_job();
        ASSERT_EQ(job->start(server.loader_location(m_pyramid).c_str(), m_out.path().string().c_str(), "copy",
                      "", -1, 0, 0),
            kOk);
        EXPECT_EQ(job->stop(), kOk) << "the worker ended within the wait";
        std::uint32_t done = 0;
        std::uint32_t total = 0;
        EXPECT_EQ(job->get_progress(&done, &total), kCancelled);
        EXPECT_FALSE(fs::exists(copy_folder()));
    }
}

// A reader cancelled before it opens stays cancelled: its open ends at once.
TEST_F(ImageDownloaderTest, AReaderCancelledBeforeItOpensDoesNotOpen)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    server.stall(m_pyramid.served_path(m_pyramid.header_name()));
    CImageReader* reader = CImageReader::create();
    reader->add_ref();
    reader->cancel();
    EXPECT_EQ(reader->open(server.loader_location(m_pyramid).c_str()), kCancelled);
    EXPECT_EQ(server.stalled_now(), 0u) << "no request was made";
    reader->release();
}

TEST_F(ImageDownloaderTest, RequestedMeshesComeFirstAndOutsideOnesAreDropped)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    std::uint32_t const finest = m_pyramid.finest();
    server.stall(m_pyramid.served_path("pic.IMH"));
    auto job = new_image_job();
    ASSERT_EQ(job->start(server.loader_location(m_pyramid).c_str(), m_out.path().string().c_str(), "copy", "",
                  3, 0, 0),
        kOk);
    for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(job->request_mesh(2, 1, 1), kOk);
    EXPECT_EQ(job->request_mesh(2, 1, 1), kOk); // queued once
    EXPECT_EQ(job->request_mesh(finest, 0, 0), kOk); // beyond the level limit: dropped
    EXPECT_EQ(job->request_mesh(0, 5, 0), kOk); // outside the grid: dropped
    server.release_stalls();
    ASSERT_EQ(wait_for(*job), kOk);
    auto const requests = server.requests();
    auto const position = [&](std::string const& path) {
        return std::find(requests.begin(), requests.end(), m_pyramid.served_path(path)) - requests.begin();
    };
    EXPECT_LT(position(m_pyramid.tile_path(2, 1, 1)), position(m_pyramid.tile_path(0, 0, 0)));
    EXPECT_EQ(server.request_count(m_pyramid.served_path(m_pyramid.tile_path(2, 1, 1))), 1u);
    EXPECT_EQ(server.request_count(m_pyramid.served_path(m_pyramid.tile_path(finest, 0, 0))), 0u);
}

// The header found only in the alternate form: the side files come from that form too.
TEST_F(ImageDownloaderTest, SourceInTheAlternateForm)
{
    m_pyramid = krbtest::build_pyramid(
        krbtest::gradient_picture(30, 20, 2), m_source.path() / "pic", options_with());
    std::ofstream(m_pyramid.folder / "pic.IMF") << "frame";
    ASSERT_EQ(copy((m_source.path() / "pic").string()), kOk);
    expect_copy_reads_back(m_pyramid.level_count());
    EXPECT_EQ(read_file(copy_folder() / "copy" / "copy.IMF"), read_file(m_pyramid.folder / "pic.IMF"));
}

// A mesh that cannot be moved into place (a folder in its place in an earlier copy of the
// same image, worked on in place) fails the copy, which leaves that copy as it was. Over
// something else (no header there), the copy is built apart and takes its place whole.
TEST_F(ImageDownloaderTest, AFailedMoveIsAFailure)
{
    build();
    ASSERT_EQ(copy(m_pyramid.loader_location(), 2), kOk);
    fs::create_directories(copy_folder() / "copy" / m_pyramid.tile_path(2, 1, 0));
    auto const earlier = files_below(m_out.path());
    EXPECT_EQ(copy(m_pyramid.loader_location()), kWriteFailed);
    EXPECT_EQ(files_below(m_out.path()), earlier);
    EXPECT_TRUE(fs::is_directory(copy_folder() / "copy" / m_pyramid.tile_path(2, 1, 0)));

    fs::remove(copy_folder() / "copy" / "copy.IMH");
    EXPECT_EQ(copy(m_pyramid.loader_location()), kOk);
    expect_copy_reads_back(m_pyramid.level_count());
}

// The copy holds a complete copy of another image of the same name (another GUID, or the same
// GUID over another level table: another picture or another cut). A run that fails, on a mesh
// missing at the source or stopped, leaves exactly what was there: every file of the earlier
// copy with its bytes, nothing else. A run that ends well leaves the new image alone, every
// tile fetched, nothing of the run's own left.
TEST_F(ImageDownloaderTest, AFailedCopyOverAnotherImageLeavesItAsItWas)
{
    krbtest::TempDir sources;
    krbtest::PyramidOptions a_options = options_with();
    a_options.guid = { 1, 2, 3 };
    m_pyramid = krbtest::build_pyramid(krbtest::gradient_picture(70, 50, 5), sources.path() / "a", a_options);
    auto const a = m_pyramid;
    std::ofstream(a.folder / "pic.IMF") << "A's frame";
    ASSERT_EQ(copy(a.loader_location()), kOk);
    auto const earlier = files_below(m_out.path());

    struct Case {
        char const* what;
        XnGuid guid;
        std::uint32_t width;
    };
    Case const cases[] = {
        { "another GUID, the same level table", { 4, 5, 6 }, 70 },
        { "the same GUID, another level table", { 1, 2, 3 }, 66 },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        krbtest::PyramidOptions b_options = options_with();
        b_options.guid = c.guid;
        auto const b = krbtest::build_pyramid(krbtest::gradient_picture(c.width, 50, 9),
            sources.path() / ("b" + std::to_string(n++)), b_options);
        std::ofstream(b.folder / "pic.IMF") << "B's frame";
        ASSERT_GE(b.level_count(), 4u);
        // The last mesh of the sweep is missing at the source: every other one was written over
        // A's first.
        std::uint32_t const finest = b.finest();
        auto const last = b.tile_path(finest, b.levels[finest].columns - 1, b.levels[finest].rows - 1);
        ASSERT_TRUE(fs::exists(copy_folder() / "copy" / last)) << "A has a mesh there";
        {
            krbtest::PyramidServer server(b);
            server.fail(b.served_path(last), 404);
            EXPECT_EQ(copy(server.loader_location(b)), kNotFound);
            EXPECT_EQ(files_below(m_out.path()), earlier);

            // Stopped on a stalled mesh half-way.
            server.clear_hooks();
            server.stall(b.served_path(last));
            auto job = new_image_job();
            ASSERT_EQ(job->start(server.loader_location(b).c_str(), m_out.path().string().c_str(), "copy", "",
                          -1, 0, 0),
                kOk);
            for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(server.stalled_now(), 1u);
            EXPECT_EQ(job->stop(), kOk);
            EXPECT_EQ(files_below(m_out.path()), earlier);
        }
    }
    expect_copy_reads_back(m_pyramid.level_count());

    // Once B is whole, its copy is B's alone, each of its tiles fetched.
    krbtest::PyramidOptions b_options = options_with();
    b_options.guid = { 1, 2, 3 };
    m_pyramid
        = krbtest::build_pyramid(krbtest::gradient_picture(66, 50, 9), sources.path() / "whole", b_options);
    krbtest::PyramidServer server(m_pyramid);
    ASSERT_EQ(copy(server.loader_location(m_pyramid)), kOk);
    EXPECT_EQ(server.request_count(m_pyramid.served_path(m_pyramid.tile_path(0, 0, 0))), 1u);
    expect_copy_reads_back(m_pyramid.level_count());
    for (auto const& [name, bytes] : files_below(m_out.path()))
        EXPECT_FALSE(name.find(".krb-copy-") != std::string::npos || name.ends_with(".krb-t")) << name;
}

// The image's folder is taken once, when the run starts, and never looked up by name again:
// renamed away and replaced by a link to another folder while the copy runs, the copy still
// lands whole where it was meant to (in the folder taken, or put in place whole), and the
// folder the link names gets nothing. In place (over two levels of the same image) and apart
// (nothing there before).
TEST_F(ImageDownloaderTest, TheImageFolderCannotBeSwappedDuringTheCopy)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    auto const elsewhere = m_out.path() / "elsewhere";
    fs::create_directory(elsewhere);
    std::string const stalled = m_pyramid.served_path(m_pyramid.tile_path(3, 1, 1));
    for (bool const in_place : { true, false }) {
        SCOPED_TRACE(in_place ? "in place" : "apart");
        fs::remove_all(copy_folder());
        if (in_place) {
            ASSERT_EQ(copy(server.loader_location(m_pyramid), 2), kOk);
        }
        server.stall(stalled);
        auto job = new_image_job();
        ASSERT_EQ(job->start(server.loader_location(m_pyramid).c_str(), m_out.path().string().c_str(), "copy",
                      "", -1, 0, 0),
            kOk);
        for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(server.stalled_now(), 1u);
        fs::path const moved = copy_folder() / "moved";
        if (in_place) fs::rename(copy_folder() / "copy", moved);
        fs::create_directory_symlink(elsewhere, copy_folder() / "copy");
        server.release_stalls();
        EXPECT_EQ(wait_for(*job), kOk);
        EXPECT_TRUE(fs::is_empty(elsewhere));
        if (in_place) {
            // What the run wrote is in the folder it took, now named "moved".
            EXPECT_TRUE(fs::exists(moved / "copy.IMH"));
            EXPECT_TRUE(fs::exists(moved / m_pyramid.tile_path(3, 1, 1)));
            fs::remove(copy_folder() / "copy");
            fs::rename(moved, copy_folder() / "copy");
        }
        EXPECT_FALSE(fs::is_symlink(copy_folder() / "copy"));
        expect_copy_reads_back(m_pyramid.level_count());
    }
}

// Meshes asked for again and again (request_mesh) while a copy runs over another image's
// copy, long after the sweep has written them, never take a file of the earlier copy with
// them: a run that then fails leaves the earlier copy byte for byte, and one that ends well
// holds the new image alone.
TEST_F(ImageDownloaderTest, MeshesRequestedAgainNeverCostTheEarlierCopy)
{
    krbtest::TempDir sources;
    krbtest::PyramidOptions a_options = options_with();
    a_options.guid = { 1, 2, 3 };
    m_pyramid = krbtest::build_pyramid(krbtest::gradient_picture(70, 50, 5), sources.path() / "a", a_options);
    ASSERT_EQ(copy(m_pyramid.loader_location()), kOk);
    auto const earlier = files_below(m_out.path());

    krbtest::PyramidOptions b_options = options_with();
    b_options.guid = { 4, 5, 6 };
    auto const b
        = krbtest::build_pyramid(krbtest::gradient_picture(70, 50, 9), sources.path() / "b", b_options);
    std::uint32_t const finest = b.finest();
    auto const last = b.tile_path(finest, b.levels[finest].columns - 1, b.levels[finest].rows - 1);
    krbtest::PyramidServer server(b);
    // The finest level comes slowly: requests for the coarser ones come in between.
    for (std::uint32_t y = 0; y < b.levels[finest].rows; ++y)
        for (std::uint32_t x = 0; x < b.levels[finest].columns; ++x)
            server.delay(b.served_path(b.tile_path(finest, x, y)), std::chrono::milliseconds(5));
    auto const run = [&] {
        auto job = new_image_job();
        EXPECT_EQ(job->start(
                      server.loader_location(b).c_str(), m_out.path().string().c_str(), "copy", "", -1, 0, 0),
            kOk);
        std::atomic<bool> done { false };
        // Asked for once the sweep has written them, that is, once it works on the finest level.
        std::uint32_t coarse = 0;
        for (std::uint32_t level = 0; level < finest; ++level)
            coarse += b.levels[level].columns * b.levels[level].rows;
        std::thread asker([&] {
            std::uint32_t swept = 0;
            std::uint32_t total = 0;
            while (!done && swept <= coarse) {
                job->get_progress(&swept, &total);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            while (!done) {
                for (std::uint32_t level = 0; level < finest && !done; ++level)
                    for (std::uint32_t y = 0; y < b.levels[level].rows; ++y)
                        for (std::uint32_t x = 0; x < b.levels[level].columns; ++x)
                            job->request_mesh(level, x, y);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        Result const status = wait_for(*job);
        done = true;
        asker.join();
        return status;
    };
    server.fail(b.served_path(last), 404);
    EXPECT_EQ(run(), kNotFound);
    EXPECT_EQ(files_below(m_out.path()), earlier);

    server.clear_hooks();
    EXPECT_EQ(run(), kOk);
    m_pyramid = b;
    expect_copy_reads_back(b.level_count());
    for (std::uint32_t level = 0; level < b.level_count(); ++level)
        for (std::uint32_t y = 0; y < b.levels[level].rows; ++y)
            for (std::uint32_t x = 0; x < b.levels[level].columns; ++x) {
                auto const bytes = read_file(copy_folder() / "copy" / b.tile_path(level, x, y));
                EXPECT_EQ(bytes, b.tile_file(level, x, y)) << b.tile_path(level, x, y);
            }
}

// A tile answered 200 with nothing in its body, or with less than its announced length, is a
// failed fetch: the run fails and stores nothing of it. An empty file where a mesh belongs (a
// run before stored one) is no mesh: it is fetched again.
TEST_F(ImageDownloaderTest, AnEmptyOrCutTileIsAFailedFetch)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    auto const tile = m_pyramid.tile_path(2, 1, 1);
    for (int cut : { 1, 0 }) {
        SCOPED_TRACE(cut ? "cut" : "empty");
        server.clear_hooks();
        if (cut)
            server.cut(m_pyramid.served_path(tile), m_pyramid.tile_file(2, 1, 1).size() / 2);
        else
            server.replace(m_pyramid.served_path(tile), {});
        EXPECT_NE(copy(server.loader_location(m_pyramid)), kOk);
        EXPECT_FALSE(fs::exists(copy_folder()));
    }

    server.clear_hooks();
    ASSERT_EQ(copy(server.loader_location(m_pyramid)), kOk);
    std::ofstream(copy_folder() / "copy" / tile, std::ios::trunc).close();
    server.reset_counts();
    ASSERT_EQ(copy(server.loader_location(m_pyramid)), kOk);
    EXPECT_EQ(server.request_count(m_pyramid.served_path(tile)), 1u);
    expect_copy_reads_back(m_pyramid.level_count());
}

// A client waits for the run's end instead of polling: the wait times out while the header
// stalls and returns as soon as the run ends, with its status; a failed run ends it too.
TEST_F(ImageDownloaderTest, WaitForEnd)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    server.stall(m_pyramid.served_path(m_pyramid.header_name()));
    auto job = new_image_job();
    EXPECT_EQ(job->wait_for_end(0), kOk) << "no run";
    std::string const out = m_out.path().string();
    ASSERT_EQ(job->start(server.loader_location(m_pyramid).c_str(), out.c_str(), "copy", "", -1, 0, 0), kOk);
    for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(job->wait_for_end(20), kStarted);
    server.release_stalls();
    EXPECT_EQ(job->wait_for_end(600000), kOk);
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    EXPECT_EQ(job->get_progress(&done, &total), kOk);
    EXPECT_EQ(done, total);

    server.clear_hooks();
    server.fail(m_pyramid.served_path(m_pyramid.tile_path(1, 0, 0)), 500);
    ASSERT_EQ(job->start(server.loader_location(m_pyramid).c_str(), out.c_str(), "other", "", -1, 0, 0), kOk);
    EXPECT_EQ(job->wait_for_end(600000), kError);
}

// Releasing a running job cancels it and waits for its thread.
TEST_F(ImageDownloaderTest, ReleaseWhileRunning)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    server.stall_all();
    auto job = new_image_job();
    ASSERT_EQ(job->start(server.loader_location(m_pyramid).c_str(), m_out.path().string().c_str(), "copy", "",
                  -1, 0, 0),
        kOk);
    for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    job.reset();
    EXPECT_FALSE(fs::exists(copy_folder()));
}

// Two jobs copy one image into one folder under one name; the second is stopped at several
// moments after it starts, or not at all. A run holds the folder: the other waits for it. The
// first either fails or holds a whole copy; it never reports kOk with files missing, and
// neither does the second.
TEST_F(ImageDownloaderTest, TwoJobsIntoOneFolder)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    std::string const location = server.loader_location(m_pyramid);
    std::string const out = m_out.path().string();
    fs::path const copy = copy_folder() / "copy";
    std::vector<fs::path> files { copy / "copy.IMH", copy / "copy.IMF", copy / "copy.jpg" };
    for (std::uint32_t level = 0; level < m_pyramid.level_count(); ++level)
        for (std::uint32_t y = 0; y < m_pyramid.levels[level].rows; ++y)
            for (std::uint32_t x = 0; x < m_pyramid.levels[level].columns; ++x)
                files.push_back(copy / m_pyramid.tile_path(level, x, y));
    auto expect_whole = [&](char const* which) {
        for (auto const& file : files)
            EXPECT_TRUE(fs::exists(file)) << which << " reported kOk without " << file;
    };

    struct Moment {
        char const* name;
        int stop_after_ms; // -1: when the first has copied a tile; -2: never
    };
    for (Moment const moment : { Moment { "at once", 0 }, Moment { "1 ms", 1 }, Moment { "2 ms", 2 },
             Moment { "5 ms", 5 }, Moment { "after the first tile", -1 }, Moment { "never", -2 } }) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(moment.name) + ", round " + std::to_string(round));
            fs::remove_all(copy_folder());
            auto first = new_image_job();
            auto second = new_image_job();
            ASSERT_EQ(first->start(location.c_str(), out.c_str(), "copy", "", -1, 0, 0), kOk);
            ASSERT_EQ(second->start(location.c_str(), out.c_str(), "copy", "", -1, 0, 0), kOk);
            if (moment.stop_after_ms >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(moment.stop_after_ms));
            } else if (moment.stop_after_ms == -1) {
                std::uint32_t done = 0;
                std::uint32_t total = 0;
                for (int i = 0; i < 6000 && is_running(first->get_progress(&done, &total)) && done == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (moment.stop_after_ms != -2) second->stop();
            Result const first_end = wait_for(*first);
            Result const second_end = wait_for(*second);
            EXPECT_EQ(first_end, kOk);
            EXPECT_TRUE(second_end == kOk || second_end == kCancelled) << second_end;
            if (first_end == kOk) expect_whole("the first");
            if (second_end == kOk) expect_whole("the second");
        }
    }
}

// A copy into a folder that another process holds (a copy of its own) waits for it, writing
// nothing there meanwhile, and goes on once that process lets it go.
TEST_F(ImageDownloaderTest, ACopyWaitsForAnotherProcessHoldingItsFolder)
{
    build();
    fs::create_directories(copy_folder());
    std::string const folder = copy_folder().string();
    // Made while this process runs no other thread of its own.
    krbtest::ChildHold other([&](krbtest::ChildHold::Hold const& hold) {
        auto lock = platform::base::FolderLock::try_lock(folder);
        hold(lock.has_value());
    });
    ASSERT_TRUE(other.opened());
    auto job = new_image_job();
    ASSERT_EQ(
        job->start(m_pyramid.loader_location().c_str(), m_out.path().string().c_str(), "copy", "", -1, 0, 0),
        kOk);
    EXPECT_EQ(job->wait_for_end(300), kStarted);
    EXPECT_TRUE(fs::is_empty(copy_folder()));
    other.release();
    ASSERT_EQ(wait_for(*job), kOk);
    expect_copy_reads_back(m_pyramid.level_count());
}

// Eight threads start one job at once while its header stalls: one start wins, the others are
// refused and leave the run and its status as they were; the run then ends whole.
TEST_F(ImageDownloaderTest, StartFromEightThreadsAtOnce)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    std::string const location = server.loader_location(m_pyramid);
    std::string const out = m_out.path().string();
    constexpr int kThreads = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(copy_folder());
        server.stall(m_pyramid.served_path(m_pyramid.header_name()));
        auto job = new_image_job();
        std::atomic<int> won { 0 };
        std::atomic<int> refused { 0 };
        at_once_on_threads(kThreads, [&](int) {
            Result const started = job->start(location.c_str(), out.c_str(), "copy", "", -1, 0, 0);
            (started == kOk ? won : refused) += 1;
            EXPECT_TRUE(started == kOk || started == kError) << started;
        });
        EXPECT_EQ(won.load(), 1);
        EXPECT_EQ(refused.load(), kThreads - 1);
        std::uint32_t done = 0;
        std::uint32_t total = 0;
        EXPECT_EQ(job->get_progress(&done, &total), kStarted);
        server.release_stalls();
        ASSERT_EQ(wait_for(*job), kOk);
        expect_copy_reads_back(m_pyramid.level_count());
    }

    // Starts, stops, progress and requests mixed from eight threads: the job stays whole and
    // ends with a result of its own.
    server.clear_hooks();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto job = new_image_job();
        at_once_on_threads(kThreads, [&](int t) {
            for (int i = 0; i < 4; ++i) {
                std::string const name = "copy" + std::to_string((t + i) % 3);
                Result const started = job->start(location.c_str(), out.c_str(), name.c_str(), "", -1, 0, 0);
                EXPECT_TRUE(started == kOk || started == kError) << started;
                std::uint32_t done = 0;
                std::uint32_t total = 0;
                job->get_progress(&done, &total);
                job->request_mesh(0, std::uint32_t(t), 0);
                if ((t + i) % 4 == 1) job->stop();
            }
        });
        Result const end = wait_for(*job);
        EXPECT_TRUE(end == kOk || end == kCancelled) << end;
    }
}

// Requests go to a running copy only, and to meshes inside its levels and grids: any other is
// dropped silently and answered 0 as a queued one is.
TEST_F(ImageDownloaderTest, RequestsOutsideTheGridAreDroppedWithZero)
{
    build();
    krbtest::PyramidServer server(m_pyramid);
    auto job = new_image_job();
    EXPECT_EQ(job->request_mesh(1, 1, 1), kOk) << "no copy runs: dropped";
    server.stall(m_pyramid.served_path(m_pyramid.tile_path(1, 0, 0)));
    ASSERT_EQ(job->start(server.loader_location(m_pyramid).c_str(), m_out.path().string().c_str(), "copy", "",
                  2, 0, 0),
        kOk);
    EXPECT_EQ(job->request_mesh(0, 0x10000, 0), kOk) << "no mesh path names it: dropped";
    for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.stalled_now(), 1u);
    auto const& grid = m_pyramid.levels[0];
    EXPECT_EQ(job->request_mesh(0, grid.columns - 1, grid.rows - 1), kOk);
    EXPECT_EQ(job->request_mesh(0, grid.columns, 0), kOk);
    EXPECT_EQ(job->request_mesh(0, 0, grid.rows), kOk);
    EXPECT_EQ(job->request_mesh(2, 0, 0), kOk) << "beyond the level limit";
    server.release_stalls();
    ASSERT_EQ(wait_for(*job), kOk);
    EXPECT_EQ(job->request_mesh(0, 0, 0), kOk) << "the copy has ended: dropped";
    for (auto const& request : server.requests())
        EXPECT_EQ(request.find(m_pyramid.served_path(m_pyramid.tile_path(2, 0, 0))), std::string::npos);
}

} // namespace
