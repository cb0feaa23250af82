/*
 * Entry point of krb: it picks the command named by the first argument from the list
 * krb::commands() returns, hands it the remaining arguments, and turns any std::exception that
 * escapes a command into a failure status reported under the command's name.
 */
#include "tools/cli.h"
#include "tools/command.h"

#include <cstdio>
#include <exception>
#include <span>
#include <string_view>

namespace {

void print_help()
{
    std::printf("usage: krb COMMAND [ARGUMENTS...]\n"
                "       krb COMMAND --help\n\n"
                "Tiled images: open, copy and read them from a folder, a container file or a web server.\n\n"
                "Commands:\n");
    for (krb::Command const* command : krb::commands())
        std::printf("  %-10s %s\n", command->name, command->summary);
}

} // namespace

int main(int argc, char** argv)
{
    // With no command at all, the help goes to standard output, but the status still reports a
    // usage error.
    if (argc < 2) {
        print_help();
        return krb::kExitUsage;
    }
    std::string_view const name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_help();
        return krb::kExitOk;
    }
    for (krb::Command const* command : krb::commands()) {
        if (name != command->name) continue;
        try {
            return command->run(std::span<char const* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
        } catch (std::exception const& error) {
            return krb::fail(command->name, error.what(), krb::kExitFailure);
        }
    }
    std::fprintf(stderr, "krb: unknown command '%s'; see 'krb --help'\n", argv[1]);
    return krb::kExitUsage;
}
