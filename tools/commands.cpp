#include "tools/command.h"

namespace krb {

extern Command const kCopyCommand;
extern Command const kTileCommand;
extern Command const kPrintCommand;
extern Command const kViewCommand;
extern Command const kInfoCommand;
extern Command const kEventsCommand;

std::span<Command const* const> commands()
{
    static Command const* const kTable[] = {
        &kCopyCommand,
        &kTileCommand,
        &kPrintCommand,
        &kViewCommand,
        &kInfoCommand,
        &kEventsCommand,
    };
    return kTable;
}

} // namespace krb
