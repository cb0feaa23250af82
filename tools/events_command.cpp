#include "tools/cli.h"
#include "tools/command.h"
#include "tools/viewer_session.h"

#include <cstdio>
#include <string>

namespace krb {

namespace {

constexpr char kName[] = "events";
constexpr OptionSpec kOptions[] = { { "--size", true }, { "--x", true }, { "--y", true }, { "--scale", true },
    { "--timeout", true }, { "--back-style", true }, { "--progress-style", true }, { "--text-style", true },
    { "--zoom-bar-style", true } };

int run(std::span<char const* const> args)
{
    auto parsed = parse_arguments(kName, args, kOptions);
    if (!parsed) return kExitUsage;
    if (parsed->help) return print_usage(kName);
    if (parsed->positional.size() != 1) return usage_error(kName, "expected one ADDRESS");
    ViewerSession::Options options;
    if (auto problem = read_view_options(*parsed, options); !problem.empty())
        return usage_error(kName, problem);
    options.on_event = [](ViewerEventRecord const& record) {
        std::printf("%s\n", record.text.c_str());
        std::fflush(stdout);
    };
    std::string const address(parsed->positional[0]);
    int status = kExitOk;
    auto session = load_in_viewer(kName, address, std::move(options), status);
    if (!session) return status;
    return kExitOk;
}

} // namespace

extern Command const kEventsCommand = {
    kName,
    "print the viewer control's events while it loads a tiled image",
    "usage: krb events ADDRESS [--size WxH] [--x X --y Y --scale S] [--timeout SECONDS]\n"
    "                  [--back-style S] [--progress-style S] [--text-style S] [--zoom-bar-style S]\n\n"
    "Loads ADDRESS in the viewer control as krb view does and prints each event on standard\n"
    "output as it fires, one line each: its name, then for the generic Event its id, meaning\n"
    "and two arguments (for example \"Event 3 (loaders idle) p1=empty p2=empty\"). Ends when the\n"
    "picture is complete (status 0) or the image is not found (status 1).\n",
    run,
};

} // namespace krb
