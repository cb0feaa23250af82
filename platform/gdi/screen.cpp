#include "platform/gdi/screen.h"

#include <mutex>

namespace platform::gdi {

namespace {

std::mutex s_mutex;
ScreenInfo s_info;

} // namespace

ScreenInfo screen_info()
{
    std::lock_guard lock(s_mutex);
    return s_info;
}

ScreenInfo set_screen_info(ScreenInfo info)
{
    std::lock_guard lock(s_mutex);
    ScreenInfo const previous = s_info;
    s_info = info;
    return previous;
}

} // namespace platform::gdi
