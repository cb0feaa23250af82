#include "platform/base/file_time.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "tools/cli.h"
#include "tools/command.h"
#include "tools/viewer_session.h"
#include "viewer/site/scroller_play.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace krb {

namespace {

constexpr char kName[] = "exec";

std::string_view trimmed(std::string_view text)
{
    constexpr char kBlanks[] = " \t\n\r";
    auto const first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool same_word(std::string_view word, std::string_view lower)
{
    return std::equal(word.begin(), word.end(), lower.begin(), lower.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Whether `command` holds a "scroller play" statement, cut into statements as the control's
// Execute cuts them (a command that begins with "uf" is one markup script; command names are
// lower-cased).
bool plays_scroller(std::string_view command)
{
    command = trimmed(command);
    if (command.starts_with("uf")) return false;
    while (!command.empty()) {
        auto const end = command.find_first_of(";\r\n");
        std::string_view const statement = trimmed(command.substr(0, end));
        command = end == std::string_view::npos ? std::string_view() : command.substr(end + 1);
        auto const blank = statement.find_first_of(" \t");
        if (blank == std::string_view::npos || !same_word(statement.substr(0, blank), "scroller")) continue;
        // The scroller's keywords are case-sensitive.
        std::string_view const argument = trimmed(statement.substr(blank + 1));
        if (argument.substr(0, argument.find_first_of(" \t")) == "play") return true;
    }
    return false;
}

// Handles this thread's messages until `done` holds; false when `limit` passed first or WM_QUIT
// came. The time is looked at after every message: a timer that fires faster than its work
// is done keeps the queue from ever running dry.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    namespace ui = platform::ui;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        ui::Message message;
        if (ui::peek_message(message, ui::Hwnd::null, 0, 0, ui::PM_REMOVE)) {
            if (message.message == ui::WM_QUIT) return done();
            ui::translate_message(message);
            ui::dispatch_message(message);
        } else {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            ui::wait_message(std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(50)));
        }
    }
    return true;
}

constexpr OptionSpec kOptions[] = { { "--size", true }, { "--x", true }, { "--y", true }, { "--scale", true },
    { "--timeout", true }, { "--back-style", true }, { "--progress-style", true }, { "--text-style", true },
    { "--zoom-bar-style", true } };

int run(std::span<char const* const> args)
{
    auto parsed = parse_arguments(kName, args, kOptions);
    if (!parsed) return kExitUsage;
    if (parsed->help) return print_usage(kName);
    if (parsed->positional.size() < 2) return usage_error(kName, "expected ADDRESS and at least one CMD");
    ViewerSession::Options options;
    if (auto problem = read_view_options(*parsed, options); !problem.empty())
        return usage_error(kName, problem);
    std::string const address(parsed->positional[0]);
    auto const timeout = options.timeout;
    int status = kExitOk;
    // Tiles that could not be read or timed out in the first picture do not stop the commands
    // (plays_on): a move asks for them again, and the picture the commands leave is what is
    // judged.
    auto session = load_in_viewer(kName, address, std::move(options), status, true);
    if (!session) return status;
    for (std::size_t i = 1; i < parsed->positional.size(); ++i) {
        std::string const command(parsed->positional[i]);
        std::string reply;
        std::size_t const events_before = session->events().size();
        std::int32_t const hr = session->execute(command, reply);
        if (hr < 0) {
            std::fflush(stdout);
            return fail(kName,
                "\"" + command + "\" failed (" + hresult_text(hr) + ")"
                    + (reply.empty() ? std::string() : "; earlier replies: " + reply),
                kExitFailure);
        }
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
        // The scroller steps from the control's timer: a script that started playing runs
        // with the messages handled until it has ended (the control fires AsDone).
        bool const not_started
            = reply.find("#no action") != std::string::npos || reply.find("#not ready") != std::string::npos;
        if (!plays_scroller(command) || not_started) continue;
        // A blocking play ("play strong") holds this thread inside the control until it ends:
        // it is given the time-out as its deadline, fires AsDone however it ended, and says
        // how.
        auto const play = session->container().query<pexo::IScrollerPlay>();
        auto play_end = [&play] {
            std::int32_t end = std::int32_t(pexo::PlayEnd::None);
            if (play) play->GetPlayEnd(&end);
            return pexo::PlayEnd(end);
        };
        auto ended = [&session, events_before] {
            auto const& events = session->events();
            return std::any_of(events.begin() + std::ptrdiff_t(events_before), events.end(),
                [](ViewerEventRecord const& e) { return e.dispid == ka_event_dispid::AsDone; });
        };
        if (play) play->SetPlayDeadline(platform::base::tick_count64() + std::uint64_t(timeout.count()));
        bool const in_time = pump_until(ended, timeout);
        if (play) play->SetPlayDeadline(0);
        if (!in_time || play_end() == pexo::PlayEnd::CutAtDeadline)
            return fail(
                kName, "\"" + command + "\": the scroller still played when the time-out came", kExitFailure);
        if (play_end() == pexo::PlayEnd::CutAtLimit)
            return fail(kName,
                "\"" + command + "\": the scroller's blocking play was cut short at its time limit",
                kExitFailure);
    }
    // What the commands moved to is loaded and judged as krb view judges its picture.
    return judge_picture(kName, address, *session, session->wait());
}

} // namespace

extern Command const kExecCommand = {
    kName,
    "run commands of the viewer control's command language on a loaded image",
    "usage: krb exec ADDRESS CMD... [--size WxH] [--x X --y Y --scale S] [--timeout SECONDS]\n"
    "                [--back-style S] [--progress-style S] [--text-style S] [--zoom-bar-style S]\n\n"
    "Loads ADDRESS in the viewer control as krb view does, then runs each CMD through the\n"
    "control's Execute, in order, and prints each reply on a line of its own (an empty line\n"
    "for an empty reply). A CMD may hold several statements separated by \";\"; their replies\n"
    "are joined by \";\" (for example \"sys get mouseevent;bogus\" answers\n"
    "\"off;#unknown method: [bogus]\"). A command that fails ends the run with a message and\n"
    "status 1, as does a load that fails. A CMD that starts the scroller playing (\"scroller\n"
    "play\") runs until the scroller has ended; one still playing at the time-out (a looping\n"
    "script, or a blocking \"play strong\" that the time-out cuts short) ends the run with\n"
    "status 1, as does a blocking play cut short at the control's own limit of a minute.\n\n"
    "The commands run once the first picture is final, even when some of its tiles could not\n"
    "be read or timed out (a move asks for them again). After the last CMD, krb exec waits\n"
    "until the picture the commands left is final, as krb view does, and judges it as krb view\n"
    "judges its picture: tiles that still cannot be read end the run with \"N of M tiles could\n"
    "not be read\" and status 1, a tile that timed out and waits for its next try with \"a tile\n"
    "timed out\", a picture not final within the time-out with \"the picture was not complete\n"
    "in time\".\n\n"
    "--timeout SECONDS bounds each wait (120 unless given): for the first picture, for each\n"
    "play, and for the picture the commands left.\n",
    run,
};

} // namespace krb
