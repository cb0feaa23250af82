#include "tools/command.h"

namespace krb {

extern Command const kCopyCommand;
extern Command const kTileCommand;
extern Command const kPrintCommand;
extern Command const kViewCommand;
extern Command const kInfoCommand;
extern Command const kEventsCommand;
extern Command const kExecCommand;

std::span<Command const* const> commands()
{
    static Command const* const kTable[] = {
        &kCopyCommand,
        &kTileCommand,
        &kPrintCommand,
        &kViewCommand,
        &kInfoCommand,
        &kEventsCommand,
        &kExecCommand,
    };
    return kTable;
}

} // namespace krb
