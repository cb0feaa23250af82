/*
 * Reads the viewer's per-user values from the settings store and turns them into CUserSettings.
 * read_user_setting_values gathers the raw four-byte values, decode_user_settings applies the
 * bounds and the priority mapping, and LoadUserSettings runs the two in that order.
 * ReadInformationPage reads a separate string value from the same key and falls back to the
 * built-in page.
 */
#include "viewer/common/user_settings.h"

#include "platform/base/last_error.h"
#include "platform/registry/settings_store.h"

#include <algorithm>
#include <array>

CUserSettings decode_user_settings(UserSettingValues const& values)
{
    CUserSettings s;
    // Only a lower bound is applied here: a stored 4 becomes 10 and a stored 64 stays 64.
    if (values.cache_mbyte) s.CacheMByte = std::max<std::uint32_t>(*values.cache_mbyte, 10);
    // Stored in thousandths: 250 gives 0.25, 0 is raised to 0.001, and 200000 is held at 100.0.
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
        default:
            s.LTPLow = -1;
            break;
        }
    }
    return s;
}

UserSettingValues read_user_setting_values()
{
    using namespace platform::registry;
    UserSettingValues values;
    auto key = Key::open(Hive::CurrentUser, kViewerSettingsKey, Access::Read);
    // When the key cannot be opened, every field stays nullopt, so decoding yields the defaults.
    if (!key) return values;
    // A value counts only when it reads as exactly four bytes.
    auto read = [&key](char const* name) -> std::optional<std::uint32_t> {
        std::array<std::byte, 4> buffer {};
        auto const result = key->query_value(name, buffer);
        if (result.error != platform::base::ERROR_SUCCESS || result.size != 4) return std::nullopt;
        // The bytes are joined low byte first: 0x28, 0, 0, 0 gives 40.
        return std::uint32_t(buffer[0]) | std::uint32_t(buffer[1]) << 8 | std::uint32_t(buffer[2]) << 16
            | std::uint32_t(buffer[3]) << 24;
    };
    values.cache_mbyte = read(kCacheMByteValue);
    values.scroll_sens = read(kScrollSensValue);
    values.ltp_low = read(kLTPLowValue);
    return values;
}

void LoadUserSettings(CUserSettings& settings)
{
    settings = decode_user_settings(read_user_setting_values());
}

std::string ReadInformationPage()
{
    using namespace platform::registry;
    if (auto key = Key::open(Hive::CurrentUser, kViewerSettingsKey, Access::Read)) {
        // An empty stored string counts as absent, so the default page is used.
        if (auto address = key->query_string(kInfoPageValue); address && !address->empty()) return *address;
    }
    return kDefaultInformationPage;
}
