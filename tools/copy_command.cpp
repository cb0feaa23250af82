#include "platform/base/native_path.h"
#include "platform/base/trace.h"
#include "platform/inet/inet_error.h"
#include "tools/cli.h"
#include "tools/command.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace krb {

namespace {

constexpr char kName[] = "copy";
constexpr OptionSpec kOptions[] = { { "--document", false }, { "--levels", true } };
constexpr std::uint32_t kProgressStepMs = 100;

// The last name of a source address: "src/pic|", "http://host/pic/" and "src/pic" give "pic".
std::string source_name(std::string_view source)
{
    std::string_view text = source;
    while (!text.empty() && std::string_view("/\\| ").find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    auto const cut = text.find_last_of("/\\|");
    return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// Where a copy lies: the job's directory and name, and the address at which the copy opens,
// as DEST was given. "out/pic" is the folder pic in out; "out/" is a folder named after the
// source in out. The jobs write an image (or a document) into the folder of its own name
// inside that folder: out/pic/pic/pic.IMH, which opens as the folder "out/pic/pic", and
// out/pic/pic/pic.VRK, which opens as the container folder "out/pic/pic|".
struct Destination {
    std::string directory;
    std::string name;
    std::string address;
};

// `path` without "." names at its end: "S/." and "S/./" are "S/".
std::string without_trailing_dots(std::string path)
{
    for (;;) {
        if (path.size() >= 2 && path.back() == '.'
            && (path[path.size() - 2] == '/' || path[path.size() - 2] == '\\')) {
            path.pop_back();
            continue;
        }
        if (path.size() >= 3 && (path.ends_with("/./") || path.ends_with("\\.\\"))) {
            path.resize(path.size() - 2);
            continue;
        }
        return path;
    }
}

Destination split_destination(std::string_view given_text, std::string_view source)
{
    std::string const given = without_trailing_dots(std::string(given_text));
    std::string const dest = absolute_path(given);
    auto const cut = dest.find_last_of("/\\");
    Destination out;
    if (cut == std::string::npos) {
        out.directory = ".";
        out.name = dest;
    } else {
        out.directory = dest.substr(0, cut);
        if (out.directory.empty()) out.directory = "/";
        out.name = dest.substr(cut + 1);
    }
    // The job trims blanks off the name; the address names the folder it writes.
    auto const blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!out.name.empty() && blank(out.name.back()))
        out.name.pop_back();
    while (!out.name.empty() && blank(out.name.front()))
        out.name.erase(0, 1);
    std::string shown(given);
    while (!shown.empty() && (blank(shown.back()) || shown.back() == '/' || shown.back() == '\\'))
        shown.pop_back();
    if (out.name.empty()) {
        out.name = source_name(absolute_location(source));
        shown += "/" + out.name;
    } else {
        auto const last = shown.find_last_of("/\\");
        shown = (last == std::string::npos ? std::string() : shown.substr(0, last + 1)) + out.name;
    }
    out.address = shown + "/" + out.name;
    return out;
}

// The copy jobs name the file or address a failed step was working on in their trace lines
// ("CImageDownloader::run().11 /data/pic/pic.IMF"). While a copy runs, the last few lines are
// kept, so that a failure message can name what failed; with KRB_TRACE set they still go to
// standard error.
class TraceTail {
public:
    TraceTail()
    {
        char const* env = std::getenv("KRB_TRACE");
        m_echo = env && *env && std::string_view(env) != "0";
        m_previous = platform::base::set_trace_hook([this](std::string_view text) {
            if (m_echo) std::fwrite(text.data(), 1, text.size(), stderr);
            std::lock_guard guard(m_mutex);
            if (m_lines.size() == 16) m_lines.erase(m_lines.begin());
            m_lines.emplace_back(text.substr(0, text.find('\n')));
        });
    }
    ~TraceTail() { platform::base::set_trace_hook(std::move(m_previous)); }
    TraceTail(TraceTail const&) = delete;
    TraceTail& operator=(TraceTail const&) = delete;

    // What the last line of a copy job's step tells of a failure.
    struct Named {
        std::string what; // the file, address or tile the step was working on
        std::string why; // why, in words, or empty
        std::uint32_t why_code { 0 }; // a transfer's last error, or 0
        bool reading_source { false }; // the step read the source's header and levels
    };
    Named last_named() const
    {
        std::lock_guard guard(m_mutex);
        for (auto line = m_lines.rbegin(); line != m_lines.rend(); ++line) {
            if (!line->starts_with("CImageDownloader")) continue;
            Named named;
            for (char const* step :
                { "run().2 ", "run().3 ", "run().4 ", "run().5 ", "run().6 ", "run().8 " })
                if (line->find(step) != std::string::npos) named.reading_source = true;
            auto const space = line->find(' ');
            if (space == std::string::npos) return named;
            std::string text = line->substr(space + 1);
            // "... (why 0x...)": the transfer's last error.
            if (auto const why = text.rfind(" (why 0x"); why != std::string::npos && text.ends_with(")")) {
                named.why_code = std::uint32_t(std::strtoul(text.c_str() + why + 8, nullptr, 16));
                text.resize(why);
            } else if (auto const colon = text.find(": "); colon != std::string::npos
                       && line->find("run().3 ") == std::string::npos
                       && line->find("run().6 ") == std::string::npos) {
                // "PATH: why" for a local file.
                named.why = text.substr(colon + 2);
                text.resize(colon);
            }
            if (line->find("run().3 ") != std::string::npos || line->find("run().6 ") != std::string::npos)
                text = text.substr(text.find(':') + 1);
            if (line->find("run().7 ") != std::string::npos && text.find("://") != std::string::npos)
                named.reading_source = true;
            named.what = text;
            return named;
        }
        return {};
    }

private:
    bool m_echo { false };
    platform::base::TraceHook m_previous;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// SIGINT and SIGTERM stop a copy as a failure does: while the copy runs they are taken by a
// thread of their own, which stops the job; the job then removes what it made, and the
// command ends with a message and status 1. They are blocked from the start in every thread
// that the copy makes.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    }
    ~StopSignals()
    {
        m_done = true;
        if (m_watcher.joinable()) {
            // Woken at once (a signal sent to it alone, which it then knows for its own).
            if (m_caught == 0) pthread_kill(m_watcher.native_handle(), SIGTERM);
            m_watcher.join();
        }
        // One that came as the copy ended is not kept for later.
        timespec const none {};
        while (sigtimedwait(&m_set, nullptr, &none) > 0) { }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignals(StopSignals const&) = delete;
    StopSignals& operator=(StopSignals const&) = delete;

    // Calls `stop` (on the watching thread) at the first of the two signals.
    void watch(std::function<void()> stop)
    {
        m_watcher = std::thread([this, stop = std::move(stop)] {
            timespec const step { 0, 50'000'000 };
            while (!m_done) {
                int const signal = sigtimedwait(&m_set, nullptr, &step);
                if ((signal == SIGINT || signal == SIGTERM) && !m_done) {
                    m_caught = signal;
                    stop();
                    return;
                }
            }
        });
    }
    // The signal that stopped the copy, or 0.
    int caught() const { return m_caught.load(); }

private:
    sigset_t m_set {};
    sigset_t m_previous {};
    std::atomic<bool> m_done { false };
    std::atomic<int> m_caught { 0 };
    std::thread m_watcher;
};

bool is_running(krbkalod::Result status)
{
    return status == krbkalod::kStarted || status == krbkalod::kCopying;
}

// Starts `job` and follows it to its end with a progress bar; a copy that ends well is named
// by the address at which it opens, on standard output. The exit status.
template<typename Counter, typename Job, typename... Extra>
int follow(
    Job& job, std::string_view source, Destination const& dest, std::string const& address, Extra... extra)
{
    std::string const source_text = absolute_location(source);
    StopSignals signals;
    TraceTail trace;
    krbkalod::Result result = job.start(
        source_text.c_str(), dest.directory.c_str(), dest.name.c_str(), source_text.c_str(), extra..., 0, 0);
    if (result != krbkalod::kOk)
        return fail(kName, with_result("cannot start copying " + source_text, result), kExitFailure);
    signals.watch([&job] { job.stop(); });
    Progress progress("copying");
    Counter done = 0;
    Counter total = 1;
    // The bar moves a few times a second; the end of the copy wakes the wait at once.
    krbkalod::Result status;
    while (is_running(status = job.get_progress(&done, &total))) {
        progress.update(done, total);
        job.wait_for_end(kProgressStepMs);
    }
    if (status != krbkalod::kOk) {
        progress.finish();
        if (int const signal = signals.caught(); signal != 0 && status == krbkalod::kCancelled)
            return fail(kName,
                "cannot copy " + source_text + ": stopped by " + (signal == SIGINT ? "SIGINT" : "SIGTERM")
                    + "; what the copy had made was removed, DEST is as it was",
                kExitFailure);
        TraceTail::Named named = trace.last_named();
        if (auto const damaged = damaged_container(source_text);
            !damaged.empty() && status == krbkalod::kNotFound)
            return fail(kName, "cannot copy " + source_text + ": " + damaged, kExitFailure);
        // A source whose header cannot be had is named by why, as the loader's reader finds it;
        // a failure later in the copy is not a header's.
        if ((status == krbkalod::kError || status == krbkalod::kBadHeader)
            && (named.what.empty() || named.reading_source))
            if (auto const why = why_not_opened(source_text, source_text); !why.empty())
                return fail(kName, "cannot copy " + why, kExitFailure);
        // The jobs name local files in the system's rooted form ("\out\pic\c5").
        if (named.what.starts_with('\\'))
            if (auto const native = platform::base::to_native_path(named.what)) named.what = *native;
        std::string const result = result_text(status) + " (result " + std::to_string(status) + ")";
        if (status == krbkalod::kWriteFailed && !named.what.empty() && named.what != source_text)
            return fail(kName,
                "cannot copy " + source_text + ": " + named.what + " could not be written"
                    + (named.why.empty() ? std::string() : ": " + named.why),
                kExitFailure);
        std::string what = named.what.empty() || named.what == source_text ? std::string() : named.what;
        // A file of the source, or a tile, that failed: what the server answered.
        std::string const answer = named.why_code == 0                 ? std::string()
            : named.why_code == platform::inet::ERROR_INTERNET_TIMEOUT ? std::string("timed out")
                                                                       : transfer_answer_text(named.why_code);
        if (!what.empty() && !answer.empty())
            return fail(kName,
                "cannot copy " + source_text + ": " + what + " could not be read: " + answer + " (result "
                    + std::to_string(status) + ")",
                kExitFailure);
        if (!what.empty() && what.starts_with("tile "))
            return fail(kName, "cannot copy " + source_text + ": " + what + " could not be read: " + result,
                kExitFailure);
        if (!what.empty()) what += ": " + (named.why.empty() ? std::string() : named.why + ": ");
        return fail(kName, "cannot copy " + source_text + ": " + what + result, kExitFailure);
    }
    progress.update(total, total);
    progress.finish();
    std::printf("%s\n", address.c_str());
    return kExitOk;
}

// A job of `kind` from the library (1: image, 3: document).
template<typename Job>
Job* make_job(std::uintptr_t kind, krbkalod::Result& result)
{
    return static_cast<Job*>(krbkalod::change_tardily(reinterpret_cast<char const*>(kind), &result));
}

int copy_image(std::string_view source, Destination const& dest, std::int32_t levels)
{
    krbkalod::Result result = krbkalod::kOk;
    Ref job(make_job<krbkalod::ImageDownloader>(1, result));
    if (!job.get()) return fail(kName, with_result("cannot create the copy job", result), kExitFailure);
    return follow<std::uint32_t>(*job.get(), source, dest, dest.address, levels);
}

int copy_document(std::string_view source, Destination const& dest)
{
    krbkalod::Result result = krbkalod::kOk;
    Ref job(make_job<krbkalod::DocumentDownloader>(3, result));
    if (!job.get()) return fail(kName, with_result("cannot create the copy job", result), kExitFailure);
    return follow<std::uint64_t>(*job.get(), source, dest, dest.address + "|", std::uint8_t { 0 });
}

int run(std::span<char const* const> args)
{
    auto parsed = parse_arguments(kName, args, kOptions);
    if (!parsed) return kExitUsage;
    if (parsed->help) return print_usage(kName);
    if (parsed->positional.size() != 2) return usage_error(kName, "expected SOURCE and DEST");
    std::int32_t levels = -1;
    if (auto const text = parsed->value("--levels")) {
        auto const number = parse_number(*text);
        if (!number || *number == 0 || *number > 0x7FFFFFFF)
            return usage_error(kName, "--levels needs a positive number");
        levels = static_cast<std::int32_t>(*number);
    }
    // A copy is a folder of files; the jobs cannot write into a container file.
    if (parsed->positional[1].find('|') != std::string_view::npos)
        return usage_error(kName, "DEST must be a folder, not a container (\"|\")");
    if (parsed->positional[1].find_first_not_of(" \t") == std::string_view::npos)
        return usage_error(kName, "DEST is empty");
    Destination const dest = split_destination(parsed->positional[1], parsed->positional[0]);
    if (parsed->has("--document")) {
        if (parsed->has("--levels")) return usage_error(kName, "--levels does not apply to --document");
        return copy_document(parsed->positional[0], dest);
    }
    return copy_image(parsed->positional[0], dest, levels);
}

} // namespace

extern Command const kCopyCommand = {
    kName,
    "copy a tiled image (or a document) to a local folder",
    "usage: krb copy SOURCE DEST [--levels N]\n"
    "       krb copy SOURCE DEST --document\n\n"
    "Copies the tiled image at SOURCE (an http address, a path, or a path ending in '|' for an\n"
    "image stored in its container file) into the folder DEST, mesh by mesh. Meshes of the same\n"
    "image already in DEST are not fetched again (an empty file there is no mesh).\n\n"
    "Over an earlier copy of the same image (the same GUID, tile size and level sizes) the copy\n"
    "works in place and only adds the meshes that are missing or damaged. Over anything else\n"
    "in the image's folder (another image, a partial copy of one, other files) the new copy is\n"
    "built apart, in a folder of the run's own beside it (.krb-copy-XXXXXX, mode 0700), and\n"
    "takes the earlier one's place whole at the end: the disk must then hold both copies at\n"
    "once. Every file is written there first and renamed into place once complete.\n\n"
    "A failed copy, or one stopped by SIGINT or SIGTERM (it then says so and ends with status\n"
    "1), leaves DEST as it found it:\n"
    "  - over an earlier copy of the same image: that copy as it was; the meshes this run\n"
    "    fetched are removed again, and a damaged one it replaced comes back;\n"
    "  - over anything else: that untouched, byte for byte; the copy built apart is removed;\n"
    "  - with no earlier copy: nothing; the folders the copy made are removed.\n"
    "A copy killed outright (SIGKILL, a crash) leaves the earlier copy whole, or, over the same\n"
    "image, with complete meshes of it added; its own folder .krb-copy-XXXXXX may remain. The\n"
    "next copy there removes such a folder (only one of yours, not a link, mode 0700), or\n"
    "resumes from the copy built apart in it when it copies the same image; an earlier copy it\n"
    "holds, from a run killed as it put its copy in place, is put back first. Nothing in DEST\n"
    "is read back as instructions.\n"
    "A header that no krb command opens is refused before anything is written, with the\n"
    "viewer's reason. In a folder with the sticky bit that others may write to (as /tmp), a\n"
    "link or folder on DEST's path, or anything at the image's folder's name, that belongs\n"
    "neither to you nor to the folder's owner is refused, named as what it is. DEST must be a\n"
    "folder you can read: a drop folder you may only write to (mode 0333) is refused; DEST\n"
    "ending in '/' inside it is taken.\n"
    "DEST ending in '/' names a folder inside which the copy is named after the source. DEST\n"
    "is a folder: a container file (a DEST holding '|') is refused. A failure names the file,\n"
    "tile or address that failed and why (the server's answer, the system's error).\n\n"
    "A copy that ends well prints the address at which it opens in every krb command: the\n"
    "copy's folder (DEST, or DEST/NAME for a DEST ending in '/', NAME the source's name) holds\n"
    "it in a folder of the same name, so that out/pic and out/ both print out/pic/pic for the\n"
    "source pic (out/pic/pic| for a document, whose container file lies there).\n\n"
    "Options:\n"
    "  --levels N   copy only the N coarsest levels\n"
    "  --document   copy a document's files (.IMF, .jpg, .VRK, .mii) instead of an image\n"
    "\nA slow or stalled server: a request that gets no answer for 30 s (the loader session's\n"
    "receive time-out), or whose answer then brings nothing for that long (10 s for the\n"
    "header's, 5 s for each file of a document), or less than 64 bytes a second over that\n"
    "span, fails as timed out (result 8): the copy ends there with a message and status 1.\n"
    "That rule bounds every transfer; there is no --timeout.\n",
    run,
};

} // namespace krb
