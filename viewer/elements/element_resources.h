#pragma once

#include "platform/base/resources.h"

#include <cstdint>

// The resources of the display elements and the zoom bar inside the viewer module
// ("pexoViewer"): the font face and connecting text, the zoom-bar buttons' tooltips and their
// 32 x 32 gray pictures. Registered on the first call; any thread.
platform::base::ModuleHandle element_module();

namespace element_res {

inline constexpr std::uint32_t IDS_FONT_FACE = 103; // "Arial"
inline constexpr std::uint32_t IDS_CONNECTING = 104; // "CONNECTING"
inline constexpr std::uint32_t IDS_TIP_INFO = 1024; // "Show Voka info"
inline constexpr std::uint32_t IDS_TIP_PRINT = 1025; // "Print..."
inline constexpr std::uint32_t IDB_BUTTON_INFO = 212;
inline constexpr std::uint32_t IDB_BUTTON_PRINT = 214;

} // namespace element_res
