#pragma once

#include <span>
#include <string_view>

namespace krb {

// One subcommand of the host program. `run` gets the arguments after the subcommand's name
// and returns the exit status: 0 only on success.
struct Command {
    char const* name;
    char const* summary; // one line for `krb --help`
    char const* usage; // the text of `krb NAME --help`, from the usage line on
    int (*run)(std::span<char const* const> args);
};

// The table of subcommands, in the order `krb --help` lists them.
std::span<Command const* const> commands();

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // the operation failed
inline constexpr int kExitUsage = 2; // the command line is wrong

} // namespace krb
