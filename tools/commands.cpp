#include "tools/command.h"

namespace krb {

extern Command const kCopyCommand;
extern Command const kTileCommand;

std::span<Command const* const> commands()
{
    static Command const* const kTable[] = {
        &kCopyCommand,
        &kTileCommand,
    };
    return kTable;
}

} // namespace krb
