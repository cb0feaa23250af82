/*
 * Implements the `view` command, which loads one address into the viewer control and saves the
 * control's window as a PNG file. `run` checks the arguments, turns them into
 * `ViewerSession::Options` and reads any input script before the control is created. It then
 * creates the session, starts the load and waits for an outcome. It may turn on the rubber band,
 * play the script and wait again. The last outcome decides between saving the picture and
 * reporting a fault. `StatusLine` receives the session's progress texts through
 * `options.on_status`.
 */
#include "tools/cli.h"
#include "tools/command.h"
#include "tools/input_script.h"
#include "tools/viewer_session.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace krb {

namespace {

constexpr char kName[] = "view";
// The flag column is false only for --rubber-band, the one option `run` reads with has() rather
// than value().
constexpr OptionSpec kOptions[] = { { "-o", true }, { "--output", true }, { "--size", true }, { "--x", true },
    { "--y", true }, { "--scale", true }, { "--exec", true }, { "--timeout", true }, { "--back-style", true },
    { "--progress-style", true }, { "--text-style", true }, { "--zoom-bar-style", true }, { "--input", true },
    { "--rubber-band", false } };

// A status line on standard error, redrawn in place, only when it is a terminal.
class StatusLine {
public:
    // Enabled only when file descriptor 2 is a terminal, so redirected standard error never gets
    // carriage-return redraws.
    StatusLine()
        : m_enabled(isatty(2) != 0)
    { }
    ~StatusLine()
    {
        // Ends the redrawn line only if something was shown, so messages printed after it start on
        // a fresh line.
        if (m_enabled && m_width > 0) std::fprintf(stderr, "\n");
    }
    void show(std::string const& text)
    {
        if (!m_enabled) return;
        std::string line = "krb view: " + text;
        // The carriage return goes back to the start of the line, and padding to the widest text
        // so far blanks the rest of a longer earlier text: "krb view: reading the header" (28
        // characters) followed by "krb view: complete" (18) is padded to 28.
        std::fprintf(stderr, "\r%-*s", m_width, line.c_str());
        // The width only grows, so every later text is padded over the longest one printed.
        m_width = std::max<int>(m_width, int(line.size()));
        // Flushed at once so the text appears before the long wait that usually follows.
        std::fflush(stderr);
    }

private:
    bool m_enabled;
    int m_width { 0 };
};

// Returns the process exit status; every failure after the arguments are accepted goes through
// fail with kExitFailure.
int run(std::span<char const* const> args)
{
    auto parsed = parse_arguments(kName, args, kOptions);
    if (!parsed) return kExitUsage;
    if (parsed->help) return print_usage(kName);
    // Exactly one positional argument, the address, is accepted; zero or two are usage errors.
    if (parsed->positional.size() != 1) return usage_error(kName, "expected one ADDRESS");
    auto output = parsed->value("-o");
    // When both spellings are given, -o wins and --output is not looked at.
    if (!output) output = parsed->value("--output");
    // An empty value counts as missing, so "-o ''" is a usage error.
    if (!output || output->empty()) return usage_error(kName, "expected -o FILE");

    ViewerSession::Options options;
    if (auto problem = read_view_options(*parsed, options); !problem.empty())
        return usage_error(kName, problem);
    std::optional<InputScript> script;
    // The script is read before anything is created, so a wrong line stops the command before any
    // load.
    if (auto input = parsed->value("--input")) {
        std::string error;
        script = read_input_script(std::string(*input), error);
        if (!script) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitUsage;
        }
    }
    // Kept aside because options is moved into ViewerSession::create below, and the script player
    // needs the same limit.
    auto const timeout = options.timeout;
    // Declared before the session, so it is destroyed after it and the callback below never points
    // at a destroyed object.
    StatusLine status;
    options.on_status = [&status](std::string const& text) { status.show(text); };

    std::string const address(parsed->positional[0]);
    std::string const path(*output);
    std::string error;
    auto session = ViewerSession::create(std::move(options), error);
    if (!session) return fail(kName, error, kExitFailure);
    if (!session->start(address, error)) return fail(kName, error, kExitFailure);
    auto outcome = session->wait();
    // A script plays after a first picture that is final, as the commands of krb exec do (also
    // with tiles that could not be read or that timed out: a move asks for them again), and the
    // picture the script leaves is what is judged.
    bool const goes_on = outcome == ViewerSession::Outcome::Complete || (script && plays_on(outcome));
    // Without a script only a complete picture gets the rubber band; with one, a final picture
    // with unread or timed-out tiles gets it too.
    if (goes_on && parsed->has("--rubber-band")) {
        // enable_rubber_band returns the HRESULT of the property write, so any negative value is a
        // refusal.
        if (auto hr = session->enable_rubber_band(); hr < 0)
            return fail(kName, "the rubber band was refused (" + hresult_text(hr) + ")", kExitFailure);
    }
    if (goes_on && script) {
        status.show("playing the input script");
        // The script gets the same time limit as the load.
        if (!play_input_script(session->container(), *script, timeout))
            return fail(kName, "the input script did not end in time", kExitFailure);
        // The outcome is replaced, so the picture left by the script is the one judged and saved.
        outcome = session->wait();
    }
    if (outcome != ViewerSession::Outcome::Complete) {
        // A failed load is saved as the window shows it (its message, an incomplete picture)
        // only where there is no file yet: a failure never replaces what FILE held.
        std::error_code ec;
        // symlink_status also counts a dangling link or an unreadable path as existing, because
        // only not_found lets the window be written.
        bool const existed
            = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
        bool const shown = !existed && session->save_png(path);
        std::string const left = shown ? path + " shows the window" : path + " is left as it was";
        std::string fault = picture_fault(address, *session, outcome);
        // The event suffix is added only when no more specific reason could be found.
        if (outcome == ViewerSession::Outcome::NotFound && session->not_found_reason(address).empty())
            fault += " (event 404)";
        return fail(kName, fault + "; " + left, kExitFailure);
    }
    // A complete picture that cannot be written still fails, with the error text from save_png.
    if (std::string error; !session->save_png(path, &error)) return fail(kName, error, kExitFailure);
    return kExitOk;
}

} // namespace

// Registers the command under kName with its one-line summary, its help text and run as the
// handler.
extern Command const kViewCommand = {
    kName,
    "show a tiled image in the viewer control and save its window as a PNG file",
    "usage: krb view ADDRESS -o FILE [--size WxH] [--x X --y Y --scale S] [--exec CMD]...\n"
    "                [--timeout SECONDS] [--back-style S] [--progress-style S] [--text-style S]\n"
    "                [--zoom-bar-style S] [--input SCRIPT] [--rubber-band]\n\n"
    "Creates the viewer control (pexoViewer.KaViewer.1) in a window of WxH pixels (640x480\n"
    "unless given), gives it ADDRESS as its ImageURL, and saves the window as a PNG file once\n"
    "the image is loaded and the picture complete. ADDRESS is a web address, a file address, a\n"
    "local path (relative to the current folder), a folder inside a container file ending in\n"
    "\"|\", or \"name.VRK|inner path\". --x and --y set the view centre in image pixels, --scale\n"
    "the scale (window pixels per image pixel; 0 the whole image, negative values a level),\n"
    "--exec runs a command of the control's command language. The style options set the\n"
    "control's BackStyle, ProgressStyle, TextStyle and ZoomBarStyle (style strings such as\n"
    "\"/progress-color=#FF0000 /alpha=255\") before the load. A load that fails (event 404)\n"
    "or an address the control refuses gives a message and status 1 (the PNG still shows the\n"
    "message). Tiles that cannot be read (missing, damaged) show what the control puts in their\n"
    "place: krb view ends as soon as the picture is final, saying \"N of M tiles could not be\n"
    "read\", with status 1. A tile the server sends too slowly ends it with \"a tile timed out\"\n"
    "and status 1 (the control asks for it again after 15 s, 30 s, then once a minute).\n\n"
    "--rubber-band turns the control's rubber band on (RmMode) once the picture is complete\n"
    "(or final, before an input script), so that a left-button drag draws its rectangle.\n\n"
    "--input SCRIPT plays synthetic mouse, wheel and key events into the control once the\n"
    "picture is final, even when some of its tiles could not be read or timed out (a move asks\n"
    "for them again), then waits for the picture again and judges that one before saving it. One\n"
    "event a line, in the window's client coordinates; \"#\" starts a comment:\n"
    "  move X Y                         the pointer moves to (X, Y)\n"
    "  down|up|click|dblclk BUTTON X Y  BUTTON: left, right or middle\n"
    "  drag BUTTON X1 Y1 X2 Y2 [STEPS]  press, STEPS moves (default 10, at most 1000), release\n"
    "  wheel DELTA X Y                  120 a notch, positive away from the user\n"
    "  key|keydown|keyup CODE           a key number (1-254), a letter or digit, or escape,\n"
    "                                   enter, tab, space, left, up, right, down\n"
    "  wait MS                          the next event MS (0-60000) milliseconds later\n"
    "  mode left|right N                the button's scroll mode: 0 none, 1 velocity drag,\n"
    "                                   2 click moves there, 3 grab drag (default left 0,\n"
    "                                   right 1)\n"
    "A wrong line stops krb view before anything is loaded, with \"SCRIPT:LINE: message\"\n"
    "on standard error and status 2.\n"
    "\n--timeout SECONDS is how long krb waits for the image to load and its picture to be\n"
    "complete (120 unless given); a load that takes longer ends with a message and status 1.\n",
    run,
};

} // namespace krb
