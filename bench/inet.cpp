// Reading many small files over loopback: through an internet session and its URL readers,
// against libcurl's easy interface (one handle, reused) fetching the same files. The
// "ratio" counter of the session benchmark is its time per file over libcurl's.
#include "foundation/streams/inet_session.h"
#include "foundation/streams/url_reader.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <curl/curl.h>
#include <httplib.h>
#include <string>
#include <thread>

namespace {

constexpr int kFiles = 1000;
constexpr size_t kFileSize = 2048;

struct Server {
    httplib::Server server;
    std::thread thread;
    int port { 0 };
    std::string body = std::string(kFileSize, 't');

    Server()
    {
        server.Get(R"(/tiles/(\d+)\.bin)", [this](httplib::Request const&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server()
    {
        server.stop();
        thread.join();
    }
    std::string url(int i) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/tiles/" + std::to_string(i) + ".bin";
    }
};

Server& server()
{
    static Server s;
    return s;
}

double g_curl_seconds_per_file = 0;

size_t discard(char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

void BM_CurlEasy(benchmark::State& state)
{
    auto& s = server();
    CURL* easy = curl_easy_init();
    size_t total = 0;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    auto start = std::chrono::steady_clock::now();
    size_t files = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            curl_easy_setopt(easy, CURLOPT_URL, s.url(i).c_str());
            curl_easy_perform(easy);
        }
        files += kFiles;
    }
    g_curl_seconds_per_file
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / files;
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(static_cast<int64_t>(files));
}

void BM_SessionUrlReader(benchmark::State& state)
{
    auto& s = server();
    InetSession session;
    session.open("bench", 0);
    uint8_t buffer[4096];
    auto start = std::chrono::steady_clock::now();
    size_t files = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            SessionUrlReader reader(&session, s.url(i).c_str(), 0, 30000);
            uint32_t got = 0;
            while (reader.read(sizeof buffer, buffer, &got) && got > 0) { }
        }
        files += kFiles;
    }
    double per_file = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / files;
    session.release();
    state.SetItemsProcessed(static_cast<int64_t>(files));
    if (g_curl_seconds_per_file > 0) state.counters["ratio"] = per_file / g_curl_seconds_per_file;
}

} // namespace

BENCHMARK(BM_CurlEasy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionUrlReader)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
