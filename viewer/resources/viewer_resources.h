#pragma once

#include "platform/base/resources.h"

#include <cstdint>

// The viewer deliverable's resources: string tables (neutral and Japanese), the logo bitmap,
// the cursors and the version record, registered with the platform's resource registry under
// the module name "pexoViewer" on first use. Any thread.
platform::base::ModuleHandle viewer_module();

namespace viewer_res {

inline constexpr std::uint32_t IDS_NOT_FOUND = 101; // "ERROR\n%s\nis not found."
inline constexpr std::uint32_t IDS_INVALID_URL = 512; // "Invalid Mesh Image URL."
inline constexpr std::uint32_t IDB_LOGO = 205;
inline constexpr int IDC_BUSY = 201; // plain busy cursor
inline constexpr int IDC_BUSY_ANIMATED = 205; // of type "ANICURSORS"
inline constexpr int IDC_RUBBER_BAND = 202;
inline constexpr int IDC_HOT_SPOT = 213; // pointing hand over a hot spot
inline constexpr int IDC_GRAB_OPEN = 216;
inline constexpr int IDC_GRAB_CLOSED = 217;
inline constexpr std::uint32_t IDV_VERSION = 1;
inline constexpr char kAniCursorType[] = "ANICURSORS";

// The module's file version.
inline constexpr std::uint16_t kVersionMajor = 5;
inline constexpr std::uint16_t kVersionMinor = 0;
inline constexpr std::uint16_t kVersionThird = 0;
inline constexpr std::uint16_t kVersionFourth = 2;

} // namespace viewer_res
