#include "tools/cli.h"
#include "tools/command.h"
#include "tools/viewer_session.h"

#include <cstdio>
#include <string>

namespace krb {

namespace {

constexpr char kName[] = "exec";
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
    int status = kExitOk;
    auto session = load_in_viewer(kName, address, std::move(options), status);
    if (!session) return status;
    for (std::size_t i = 1; i < parsed->positional.size(); ++i) {
        std::string const command(parsed->positional[i]);
        std::string reply;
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
    }
    return kExitOk;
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
    "status 1, as does a load that fails.\n",
    run,
};

} // namespace krb
