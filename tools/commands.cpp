#include "tools/command.h"

namespace krb {

extern Command const kCopyCommand;
extern Command const kTileCommand;
extern Command const kPrintCommand;

std::span<Command const* const> commands()
{
    static Command const* const kTable[] = {
        &kCopyCommand,
        &kTileCommand,
        &kPrintCommand,
    };
    return kTable;
}

} // namespace krb
