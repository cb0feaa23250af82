// The document download job: whole files from a folder or a loopback HTTP server.
#include "loader/jobs/document_downloader.h"
#include "loader/krbkalod.h"
#include "loader_test_support.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace krbkalod;
using namespace loadertest;

// Reads the whole file as bytes; if the file cannot be opened the string is empty.
std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A native path as the system writes it, with backslashes.
std::string system_path(fs::path const& path)
{
    std::string text = path.string();
    // Every '/' becomes '\\', so a path compares equal to what get_path reports.
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

class DocumentDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Five source files; PageInfo.IMC is not copied for a single-page document and is left out
        // of the progress total.
        m_files = {
            { "book.IMF", "frames of the book" },
            { "book.jpg", std::string(40000, 'j') },
            { "book.VRK", std::string(70000, 'v') },
            { "book.mii", "mii" },
            { "PageInfo.IMC", "[Info]\nPageNum=2\n" },
        };
        for (auto const& [name, text] : m_files)
            write(name, text);
    }
    void write(std::string const& name, std::string const& text)
    {
        // The folder is made on every write, so the same helper serves SetUp and later rewrites of
        // a source file.
        fs::create_directories(m_source.path() / "book");
        std::ofstream(m_source.path() / "book" / name, std::ios::binary) << text;
    }
    std::string location() const { return (m_source.path() / "book").string(); }
    // Single-page copies take the alternate form: out/copy/copy/.
    fs::path target(char const* extension, bool multi_page = false) const
    {
        // E.g. target(".VRK") is out/copy/copy/copy.VRK, while target(".VRK", true) is
        // out/copy/copy.VRK.
        fs::path folder = m_out.path() / "copy";
        if (!multi_page) folder /= "copy";
        return folder / (std::string("copy") + extension);
    }
    Result copy(std::string const& source, bool multi_page = false,
        std::vector<std::uint64_t>* done_seen = nullptr, std::uint64_t* total_seen = nullptr)
    {
        auto job = new_document_job();
        Result const started
            = job->start(source.c_str(), m_out.path().string().c_str(), "copy", "", multi_page ? 1 : 0, 0, 0);
        // A refused start is returned at once, with no wait and no path or result read.
        if (started != kOk) return started;
        // Each progress callback appends the done count and keeps the latest total, when the
        // caller asked for them.
        Result const status
            = wait_for<DocumentDownloader, std::uint64_t>(*job, [&](std::uint64_t done, std::uint64_t total) {
                  if (done_seen) done_seen->push_back(done);
                  if (total_seen) *total_seen = total;
              });
        char path[512];
        // Path 0 is kept as the preview path; the first test expects it to be the copied .jpg.
        EXPECT_EQ(job->get_path(0, sizeof path, path), kOk);
        m_preview_path = path;
        std::uint8_t record[16];
        // A document job is expected to report kError from get_result.
        EXPECT_EQ(job->get_result(record), kError);
        return status;
    }

    krbtest::TempDir m_source;
    krbtest::TempDir m_out;
    std::map<std::string, std::string> m_files;
    std::string m_preview_path;
};

TEST_F(DocumentDownloaderTest, CopiesEveryFileWithProgress)
{
    std::vector<std::uint64_t> done;
    std::uint64_t total = 0;
    ASSERT_EQ(copy(location(), false, &done, &total), kOk);
    // The expected total is every file but PageInfo.IMC: 18 + 40000 + 70000 + 3 = 110021 bytes.
    std::uint64_t sum = 0;
    for (auto const& [name, text] : m_files)
        if (name != "PageInfo.IMC") sum += text.size();
    EXPECT_EQ(total, sum);
    EXPECT_EQ(done.back(), sum);
    // Progress never goes backwards and ends at the full total.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    for (char const* extension : { ".IMF", ".jpg", ".VRK", ".mii" })
        EXPECT_EQ(read_text(target(extension)), m_files["book" + std::string(extension)]) << extension;
    EXPECT_FALSE(fs::exists(m_out.path() / "copy" / "copy" / "PageInfo.IMC"));
    EXPECT_EQ(m_preview_path, system_path(target(".jpg")));
    // No ".$$$" file is left anywhere under the output folder.
    for (auto const& entry : fs::recursive_directory_iterator(m_out.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".$$$"));
}

TEST_F(DocumentDownloaderTest, MultiPageDocumentsNeedTheirPageInfo)
{
    // A multi-page copy puts PageInfo.IMC in out/copy and the other files straight in out/copy,
    // without the second folder.
    ASSERT_EQ(copy(location(), true), kOk);
    EXPECT_EQ(read_text(m_out.path() / "copy" / "PageInfo.IMC"), m_files["PageInfo.IMC"]);
    EXPECT_EQ(read_text(target(".VRK", true)), m_files["book.VRK"]);
    fs::remove_all(m_out.path() / "copy");
    fs::remove(m_source.path() / "book" / "PageInfo.IMC");
    // Without PageInfo.IMC the multi-page copy returns kNotFound and leaves no output folder.
    EXPECT_EQ(copy(location(), true), kNotFound);
    EXPECT_FALSE(fs::exists(m_out.path() / "copy"));
}

TEST_F(DocumentDownloaderTest, MissingFiles)
{
    fs::remove(m_source.path() / "book" / "book.jpg");
    // A missing .jpg is tolerated: the copy succeeds without it.
    ASSERT_EQ(copy(location()), kOk);
    EXPECT_FALSE(fs::exists(target(".jpg")));
    fs::remove_all(m_out.path() / "copy");
    fs::remove(m_source.path() / "book" / "book.IMF");
    // A missing .IMF ends the copy with kNotFound and leaves nothing behind.
    EXPECT_EQ(copy(location()), kNotFound);
    EXPECT_FALSE(fs::exists(m_out.path() / "copy"));
}

// A later run that fails leaves the earlier complete copy exactly as it was: the files it had
// replaced by complete new copies come back, and nothing is left beside them.
TEST_F(DocumentDownloaderTest, AFailedRunKeepsAnEarlierCopy)
{
    ASSERT_EQ(copy(location()), kOk);
    // The snapshot of the first copy must come back unchanged after the second run fails on the
    // missing .mii.
    auto const before = files_below(m_out.path());
    write("book.IMF", "frames, second edition");
    write("book.VRK", "another container");
    fs::remove(m_source.path() / "book" / "book.mii");
    EXPECT_EQ(copy(location()), kNotFound);
    for (char const* extension : { ".IMF", ".jpg", ".VRK", ".mii" })
        EXPECT_EQ(read_text(target(extension)), m_files["book" + std::string(extension)]) << extension;
    EXPECT_EQ(files_below(m_out.path()), before);
}

// Files the copy did not make (a folder where its container file belongs) are not worked
// around: the copy is built apart and takes their folder's place whole, leaving no temporary.
TEST_F(DocumentDownloaderTest, ACopyOverOtherFilesTakesTheirPlaceWhole)
{
    // A folder stands where copy.VRK belongs.
    fs::create_directories(target(".VRK") / "inside");
    EXPECT_EQ(copy(location()), kOk);
    for (char const* extension : { ".IMF", ".VRK", ".mii" })
        EXPECT_EQ(read_text(target(extension)), m_files["book" + std::string(extension)]) << extension;
    // No ".krb-copy-" folder or file remains after the copy.
    for (auto const& entry : fs::recursive_directory_iterator(m_out.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".krb-copy-")) << entry.path();
}

TEST_F(DocumentDownloaderTest, OverHttpWithAndWithoutLengths)
{
    // The server serves the source folder; the total it reports is above the 70000 bytes of the
    // .VRK alone.
    krbtest::PyramidServer server(m_source.path());
    std::uint64_t total = 0;
    ASSERT_EQ(copy(server.url("book"), false, nullptr, &total), kOk);
    EXPECT_EQ(read_text(target(".VRK")), m_files["book.VRK"]);
    EXPECT_GT(total, 70000u);

    // A server that sends no length: those files count 0 in the total, and still copy.
    krbtest::HttpServer chunked;
    for (auto const& [name, text] : m_files) {
        // Each body is captured by value, so the handlers keep their text after the loop ends.
        std::string const body = text;
        chunked.server().Get("/book/" + name, [body](httplib::Request const&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                    if (offset < body.size()) {
                        // At most 1000 bytes per chunk; e.g. the 70000-byte .VRK goes in 70
                        // chunks, then done.
                        std::size_t const n = std::min<std::size_t>(body.size() - offset, 1000);
                        sink.write(body.data() + offset, n);
                    } else {
                        sink.done();
                    }
                    return true;
                });
        });
    }
    fs::remove_all(m_out.path() / "copy");
    m_files.erase("PageInfo.IMC");
    ASSERT_EQ(copy(chunked.url("/book"), false, nullptr, &total), kOk);
    // No file sent a length, so the total stays 0 while every file still copies.
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(read_text(target(".VRK")), m_files["book.VRK"]);
}

// A transfer that fails after its source opened (here it stops sending for longer than the
// copy waits) ends the run with 18, whatever the stream's own error, and takes its files back.
TEST_F(DocumentDownloaderTest, AFailedTransferEndsWith18)
{
    using namespace std::chrono_literals;
    krbtest::PyramidServer server(m_source.path());
    // The .VRK sends 35000 bytes, then pauses for 8 seconds, and the run ends with kError and no
    // output folder.
    server.trickle("book/book.VRK", 35000, 8s);
    EXPECT_EQ(copy(server.url("book")), kError);
    EXPECT_FALSE(fs::exists(m_out.path() / "copy"));
}

TEST_F(DocumentDownloaderTest, StopDuringAStalledTransfer)
{
    krbtest::PyramidServer server(m_source.path());
    server.stall("book/book.VRK");
    auto job = new_document_job();
    ASSERT_EQ(
        job->start(server.url("book").c_str(), m_out.path().string().c_str(), "copy", "", 0, 0, 0), kOk);
    // Polls up to 4000 times 5 ms, about 20 seconds, for the request to stall.
    for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.stalled_now(), 1u);
    auto const begin = std::chrono::steady_clock::now();
    // stop must return within 2 seconds even though the transfer is stalled.
    EXPECT_EQ(job->stop(), kOk);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    EXPECT_EQ(job->get_progress(&done, &total), kCancelled);
    EXPECT_FALSE(fs::exists(m_out.path() / "copy"));
    // A second stop, after the run has ended cancelled, gives kError.
    EXPECT_EQ(job->stop(), kError);
}

// A client waits for the run's end instead of polling: the wait times out while a transfer
// stalls and returns as soon as the run ends, with its status.
TEST_F(DocumentDownloaderTest, WaitForEnd)
{
    krbtest::PyramidServer server(m_source.path());
    server.stall("book/book.VRK");
    auto job = new_document_job();
    // With no run started, the wait returns kOk at once.
    EXPECT_EQ(job->wait_for_end(0), kOk) << "no run";
    ASSERT_EQ(
        job->start(server.url("book").c_str(), m_out.path().string().c_str(), "copy", "", 0, 0, 0), kOk);
    for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.stalled_now(), 1u);
    // A short wait during the stall reports a running status.
    EXPECT_TRUE(is_running(job->wait_for_end(20)));
    server.release_stalls();
    EXPECT_EQ(job->wait_for_end(600000), kOk);
    EXPECT_EQ(read_text(target(".VRK")), m_files["book.VRK"]);
}

TEST_F(DocumentDownloaderTest, PathTruncation)
{
    ASSERT_EQ(copy(location()), kOk);
    auto job = new_document_job();
    ASSERT_EQ(job->start(location().c_str(), m_out.path().string().c_str(), "copy", "", 0, 0, 0), kOk);
    ASSERT_EQ(wait_for(*job), kOk);
    // A 6-byte buffer receives the first 5 characters and the terminator.
    char small[6];
    EXPECT_EQ(job->get_path(0, sizeof small, small), kOk);
    EXPECT_EQ(std::string(small), system_path(target(".jpg")).substr(0, 5));
    // Index 1 gives an empty string.
    EXPECT_EQ(job->get_path(1, sizeof small, small), kOk);
    EXPECT_STREQ(small, "");
    // An empty source and a name of ".." are both refused with kInvalidArgument.
    EXPECT_EQ(job->start("", m_out.path().string().c_str(), "copy", "", 0, 0, 0), kInvalidArgument);
    EXPECT_EQ(
        job->start(location().c_str(), m_out.path().string().c_str(), "..", "", 0, 0, 0), kInvalidArgument);
}

// Eight threads start one job at once while its first request stalls: one start wins, the
// others are refused and leave the run and its status as they were. Then starts, stops and
// progress mixed from eight threads leave a job that ends with a result of its own.
TEST_F(DocumentDownloaderTest, StartFromEightThreadsAtOnce)
{
    krbtest::PyramidServer server(m_source.path());
    std::string const source = server.url("book");
    std::string const out = m_out.path().string();
    constexpr int kThreads = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(m_out.path() / "copy");
        // The stalled .IMF keeps the run going while all eight threads call start.
        server.stall("book/book.IMF");
        auto job = new_document_job();
        std::atomic<int> won { 0 };
        at_once_on_threads(kThreads, [&](int) {
            Result const started = job->start(source.c_str(), out.c_str(), "copy", "", 0, 0, 0);
            EXPECT_TRUE(started == kOk || started == kError) << started;
            if (started == kOk) ++won;
        });
        EXPECT_EQ(won.load(), 1);
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        // The refused starts left the winning run's status as kStarted.
        EXPECT_EQ(job->get_progress(&done, &total), kStarted);
        server.release_stalls();
        ASSERT_EQ(wait_for(*job), kOk);
        EXPECT_EQ(read_text(target(".VRK")), m_files["book.VRK"]);
    }

    server.clear_hooks();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto job = new_document_job();
        at_once_on_threads(kThreads, [&](int t) {
            for (int i = 0; i < 4; ++i) {
                // Names cycle through copy0 to copy2; the stop below runs when (t + i) % 4 == 1,
                // e.g. thread 0 at i = 1.
                std::string const name = "copy" + std::to_string((t + i) % 3);
                Result const started = job->start(source.c_str(), out.c_str(), name.c_str(), "", 0, 0, 0);
                EXPECT_TRUE(started == kOk || started == kError) << started;
                std::uint64_t done = 0;
                std::uint64_t total = 0;
                job->get_progress(&done, &total);
                char path[256];
                EXPECT_EQ(job->get_path(0, sizeof path, path), kOk);
                if ((t + i) % 4 == 1) job->stop();
            }
        });
        Result const end = wait_for(*job);
        // Whatever mix of starts and stops came last, the job ends either kOk or kCancelled.
        EXPECT_TRUE(end == kOk || end == kCancelled) << end;
    }
}

// Two jobs copy one document into one folder; the second is stopped at several moments after
// it starts. The first either fails or holds every file; it never reports kOk with one missing.
TEST_F(DocumentDownloaderTest, TwoJobsIntoOneFolder)
{
    krbtest::PyramidServer server(m_source.path());
    std::string const source = server.url("book");
    std::string const out = m_out.path().string();
    // -1 means the second job is never stopped.
    for (int stop_after_ms : { 0, 1, 2, 5, -1 }) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(
                "stop after " + std::to_string(stop_after_ms) + " ms, round " + std::to_string(round));
            fs::remove_all(m_out.path() / "copy");
            auto first = new_document_job();
            auto second = new_document_job();
            ASSERT_EQ(first->start(source.c_str(), out.c_str(), "copy", "", 0, 0, 0), kOk);
            ASSERT_EQ(second->start(source.c_str(), out.c_str(), "copy", "", 0, 0, 0), kOk);
            if (stop_after_ms >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
                second->stop();
            }
            Result const first_end = wait_for(*first);
            Result const second_end = wait_for(*second);
            EXPECT_EQ(first_end, kOk);
            EXPECT_TRUE(second_end == kOk || second_end == kCancelled) << second_end;
            // Whenever either job reports kOk, every file in the target must be whole.
            if (first_end == kOk || second_end == kOk) {
                for (char const* extension : { ".IMF", ".jpg", ".VRK", ".mii" }) {
                    EXPECT_EQ(read_text(target(extension)), m_files["book" + std::string(extension)])
                        << extension;
                }
            }
        }
    }
}

} // namespace
