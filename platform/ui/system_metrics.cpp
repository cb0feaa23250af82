#include "platform/ui/system_metrics.h"

#include "platform/base/system_facts.h"

namespace platform::ui {

// Answers only the listed indexes. SM_XVIRTUALSCREEN and SM_YVIRTUALSCREEN fall to the default and
// read 0, so the virtual screen is the one screen with its origin at 0, 0.
int get_system_metrics(int index)
{
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
        return base::screen_size().width;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return base::screen_size().height;
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_CMONITORS:
        return 1;
    default:
        return 0;
    }
}

} // namespace platform::ui
