/*
 * Gives names to the error numbers passed to base::set_last_error; timer.cpp, for example, reports
 * a bad handle or a window of another thread with them.
 */
#pragma once

#include "platform/base/last_error.h"

// Last-error numbers that the window calls set, in the platform's numbering.
namespace platform::ui {

inline constexpr base::ErrorCode ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr base::ErrorCode ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr base::ErrorCode ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr base::ErrorCode ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr base::ErrorCode ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr base::ErrorCode ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr base::ErrorCode ERROR_TLW_WITH_WSCHILD = 1406;
// An alias of the base value, so both names stand for the same number.
inline constexpr base::ErrorCode ERROR_INVALID_PARAMETER = base::ERROR_INVALID_PARAMETER;

} // namespace platform::ui
