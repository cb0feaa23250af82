#include "tools/command.h"

namespace krb {

extern Command const kCopyCommand;
extern Command const kTileCommand;
extern Command const kPrintCommand;
extern Command const kViewCommand;
extern Command const kInfoCommand;
extern Command const kEventsCommand;
extern Command const kExecCommand;
extern Command const kLayerCommand;
extern Command const kWidgetCommand;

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
        &kLayerCommand,
        &kWidgetCommand,
    };
    return kTable;
}

} // namespace krb
