// Reading many small files over loopback: through an internet session and its URL readers,
// against libcurl's easy interface (one handle, reused) fetching the same files. The measuring
// thread keeps the first core the program was given and the server's threads run on the others
// (bench_cores.h; e.g. `taskset -c 5,6`), so that they do not take turns with what is measured.
// The ratio of the medians of wall time is printed after the runs (bench_support.h).
#include "bench/bench_cores.h"
#include "bench/bench_support.h"
#include "foundation/streams/inet_session.h"
#include "foundation/streams/url_reader.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <curl/curl.h>
#include <httplib.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int files_per_iteration()
{
    return krbbench::quick() ? 50 : 1000;
}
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
        thread = std::thread([this] {
            // The server's worker threads start from here and inherit this thread's cores.
            krbbench::move_to_server_cores();
            server.listen_after_bind();
        });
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
    int const count = files_per_iteration();
    size_t files = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            curl_easy_setopt(easy, CURLOPT_URL, s.url(i).c_str());
            if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
        }
        files += size_t(count);
    }
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(static_cast<int64_t>(files));
}

void BM_SessionUrlReader(benchmark::State& state)
{
    auto& s = server();
    InetSession session;
    session.open("bench", 0);
    uint8_t buffer[4096];
    int const count = files_per_iteration();
    size_t files = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            SessionUrlReader reader(&session, s.url(i).c_str(), 0, 30000);
            uint32_t got = 0;
            size_t total = 0;
            while (reader.read(sizeof buffer, buffer, &got) && got > 0)
                total += got;
            if (total != kFileSize) state.SkipWithError("short file");
        }
        files += size_t(count);
    }
    session.release();
    state.SetItemsProcessed(static_cast<int64_t>(files));
}

} // namespace

BENCHMARK(BM_CurlEasy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionUrlReader)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    krbbench::stay_on_measured_core();
    krbbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("session URL reader / libcurl easy handle, per file",
        "BM_SessionUrlReader/iterations:3", "BM_CurlEasy/iterations:3");
    benchmark::Shutdown();
    return 0;
}
