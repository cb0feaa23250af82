#include "platform/gdi/screen.h"

#include "platform/base/system_facts.h"

#include <mutex>

namespace platform::gdi {

namespace {

// Size and depth live in the system facts, the one place the rest of the platform reads
// them from; only the pixels per inch are the drawing layer's own.
std::mutex s_mutex;
int s_dpi { 96 };

} // namespace

ScreenInfo screen_info()
{
    std::lock_guard lock(s_mutex);
    auto size = base::screen_size();
    return { size.width, size.height, base::screen_bits_per_pixel(), s_dpi };
}

ScreenInfo set_screen_info(ScreenInfo info)
{
    std::lock_guard lock(s_mutex);
    auto size = base::screen_size();
    ScreenInfo const previous { size.width, size.height, base::screen_bits_per_pixel(), s_dpi };
    base::set_screen_size({ info.width, info.height });
    base::set_screen_bits_per_pixel(info.bits_per_pixel);
    s_dpi = info.dpi;
    return previous;
}

} // namespace platform::gdi
