/*
 * Implements the "events" command, which loads one ADDRESS in the viewer control and prints every
 * event the control fires, one line per event, until the loaders' idle event ends the load.
 * Control runs from argument parsing to view options, then an event printer is installed, an
 * optional input script is read, and the image is loaded. After that the rubber band may be
 * switched on and the script played. The same time-out bounds the load and the script. The run
 * ends either with the load's status or with the judgement of the picture the script leaves.
 */
#include "tools/cli.h"
#include "tools/command.h"
#include "tools/input_script.h"
#include "tools/viewer_session.h"

#include <cstdio>
#include <string>

namespace krb {

namespace {

constexpr char kName[] = "events";
// A true second field marks an option that takes a value (read with value()); --rubber-band is a
// bare flag that is only tested with has().
constexpr OptionSpec kOptions[] = { { "--size", true }, { "--x", true }, { "--y", true }, { "--scale", true },
    { "--timeout", true }, { "--back-style", true }, { "--progress-style", true }, { "--text-style", true },
    { "--zoom-bar-style", true }, { "--exec", true }, { "--input", true }, { "--rubber-band", false } };

int run(std::span<char const* const> args)
{
    auto parsed = parse_arguments(kName, args, kOptions);
    if (!parsed) return kExitUsage;
    if (parsed->help) return print_usage(kName);
    // Exactly one positional argument is accepted; none or several ends with a usage error.
    if (parsed->positional.size() != 1) return usage_error(kName, "expected one ADDRESS");
    ViewerSession::Options options;
    if (auto problem = read_view_options(*parsed, options); !problem.empty())
        return usage_error(kName, problem);
    // Each line is flushed at once, so a reader on a pipe sees every event as it fires rather than
    // when the output buffer fills.
    options.on_event = [](ViewerEventRecord const& record) {
        std::printf("%s\n", record.text.c_str());
        std::fflush(stdout);
    };
    std::optional<InputScript> script;
    std::string error;
    // Without --input the script stays empty. With it, a failed read leaves its reason in error,
    // which is printed to stderr before the usage status is returned.
    if (auto input = parsed->value("--input");
        input && !(script = read_input_script(std::string(*input), error))) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    // The time-out is copied here because options is moved into the session below; the copy later
    // bounds the script's play.
    auto const timeout = options.timeout;
    // The events end with the loaders' idle announcement.
    options.until_idle_event = true;
    std::string const address(parsed->positional[0]);
    int status = kExitOk;
    // A script plays even when tiles of the first picture could not be read (a move asks for
    // them again); the picture it leaves is judged.
    auto session = load_in_viewer(kName, address, std::move(options), status, script.has_value());
    // When no session comes back, the status that load_in_viewer set through its reference is
    // returned unchanged.
    if (!session) return status;
    if (parsed->has("--rubber-band")) {
        // A negative result means the control refused; its text is shown and the run fails.
        if (auto hr = session->enable_rubber_band(); hr < 0)
            return fail(kName, "the rubber band was refused (" + hresult_text(hr) + ")", kExitFailure);
    }
    // With no script, the run succeeds once the load (and any rubber band) is done.
    if (!script) return kExitOk;
    if (!play_input_script(session->container(), *script, timeout))
        return fail(kName, "the input script did not end in time", kExitFailure);
    return judge_picture(kName, address, *session, session->wait());
}

} // namespace

extern Command const kEventsCommand = {
    kName,
    "print the viewer control's events while it loads a tiled image",
    "usage: krb events ADDRESS [--size WxH] [--x X --y Y --scale S] [--timeout SECONDS]\n"
    "                  [--back-style S] [--progress-style S] [--text-style S] [--zoom-bar-style S]\n"
    "                  [--exec CMD]... [--rubber-band] [--input SCRIPT]\n\n"
    "Loads ADDRESS in the viewer control as krb view does and prints each event on standard\n"
    "output as it fires, one line each: its name, then for the generic Event its id, meaning\n"
    "and two arguments (for example \"Event 3 (loaders idle) p1=empty p2=empty\"). Ends when the\n"
    "picture is complete (status 0), the image is not found, or the picture is final with tiles\n"
    "that cannot be read (\"N of M tiles could not be read\"; status 1) or with a tile that\n"
    "timed out (\"a tile timed out\"; status 1), judged as krb view judges its picture.\n\n"
    "--exec CMD runs a command of the control's command language before the load.\n"
    "--rubber-band turns the control's rubber band on (RmMode) once the picture is complete.\n"
    "--input SCRIPT then plays a script of mouse, wheel and key events into the control (as\n"
    "krb view --input does, also after a first picture with tiles that could not be read or\n"
    "timed out) and ends when the picture is final again, judged as before; RubberStateChange\n"
    "prints the state, RubberChanging its edge flags and the rectangle handed to the host.\n"
    "\n--timeout SECONDS is how long krb waits for the image to load and its picture to be\n"
    "complete (120 unless given); a load that takes longer ends with a message and status 1.\n",
    run,
};

} // namespace krb
