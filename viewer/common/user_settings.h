#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The per-user settings of the viewer and of its windowless twins, read from the settings store
// under the current user's key "Software\Brenfold\VOKA ImageViewer".
struct CUserSettings {
    std::uint32_t CacheMByte { 40 }; // tile memory budget in megabytes
    double ScrollSens { 1.0 }; // sensitivity of the velocity drag
    std::int32_t LTPLow { -1 }; // loader thread priority while the view moves (-3 .. 0)
};

// The three raw values as stored: each present only when it is there and exactly four bytes.
struct UserSettingValues {
    std::optional<std::uint32_t> cache_mbyte;
    std::optional<std::uint32_t> scroll_sens;
    std::optional<std::uint32_t> ltp_low;
};

// The settings the raw values stand for: "CacheMByte" raised to at least 10 (40 when absent);
// "ScrollSens" in thousandths, held within [0.001, 100.0] (1.0 when absent); "LTPLow" 0..3 for
// priorities 0..-3, anything else -1.
CUserSettings decode_user_settings(UserSettingValues const& values);

// Reads the raw values from the settings store; absent values when the key cannot be opened.
UserSettingValues read_user_setting_values();

// Fills `settings` from the settings store (defaults where nothing is stored).
void LoadUserSettings(CUserSettings& settings);

// The key and value names.
inline constexpr char kViewerSettingsKey[] = "Software\\Brenfold\\VOKA ImageViewer";
inline constexpr char kCacheMByteValue[] = "CacheMByte";
inline constexpr char kScrollSensValue[] = "ScrollSens";
inline constexpr char kLTPLowValue[] = "LTPLow";

// The web address of the viewer's information page, opened by the zoom bar's "mb" button: the
// string value "InfoPage" under the per-user key when it is there and not empty, else
// kDefaultInformationPage.
inline constexpr char kInfoPageValue[] = "InfoPage";
inline constexpr char kDefaultInformationPage[] = "https://voka.brenfold.example/imageviewer/";
std::string ReadInformationPage();
