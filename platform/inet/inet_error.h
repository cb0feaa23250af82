#pragma once

#include "platform/base/last_error.h"

// The internet client's error numbers, with the platform's values. Failing calls of
// platform::inet leave one of these (or a base error such as ERROR_FILE_NOT_FOUND for a
// "file:" address) in the calling thread's last error.
namespace platform::inet {

using base::ErrorCode;

inline constexpr ErrorCode ERROR_INTERNET_OUT_OF_HANDLES = 12001;
inline constexpr ErrorCode ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr ErrorCode ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr ErrorCode ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr ErrorCode ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr ErrorCode ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr ErrorCode ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr ErrorCode ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr ErrorCode ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
inline constexpr ErrorCode ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr ErrorCode ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr ErrorCode ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr ErrorCode ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr ErrorCode ERROR_INTERNET_FORCE_RETRY = 12032;
inline constexpr ErrorCode ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr ErrorCode ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
inline constexpr ErrorCode ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;

// The user cancelled a dialog (a base error number).
inline constexpr ErrorCode ERROR_CANCELLED = 1223;

} // namespace platform::inet
