/*
 * Decodes stored setting values into a CUserSettings: each value that is present overrides its
 * default after bounding, and LoadUserSettings overwrites the caller's settings as a whole.
 */
#include "viewer/control/user_settings.h"

#include <algorithm>

CUserSettings decode_user_settings(UserSettingValues const& values)
{
    CUserSettings s;
    if (values.cache_mbyte) s.CacheMByte = std::max<std::uint32_t>(*values.cache_mbyte, 10);
    // The stored value is in thousandths: 2500 gives 2.5, and 0 is lifted to 0.001.
    if (values.scroll_sens) s.ScrollSens = std::clamp(double(*values.scroll_sens) * 0.001, 0.001, 100.0);
    if (values.ltp_low) {
        switch (*values.ltp_low) {
        case 0:
            s.LTPLow = 0;
            break;
        case 1:
            s.LTPLow = -1;
            break;
        case 2:
            s.LTPLow = -2;
            break;
        case 3:
            s.LTPLow = -3;
            break;
        // Any code above 3 maps the same as code 1.
        default:
            s.LTPLow = -1;
            break;
        }
    }
    return s;
}

UserSettingValues read_user_setting_values()
{
    // TODO: read from the settings store once the platform has one.
    return {};
}

void LoadUserSettings(CUserSettings& settings)
{
    settings = decode_user_settings(read_user_setting_values());
}
