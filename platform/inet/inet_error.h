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
inline constexpr ErrorCode ERROR_INTERNET_REDIRECT_SCHEME_CHANGE = 12048; // a redirect off http(s)
inline constexpr ErrorCode ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152; // no HTTP status line
inline constexpr ErrorCode ERROR_HTTP_REDIRECT_FAILED = 12156; // redirects without end

// This client's own numbers for answers it refuses or that break off, which the numbers above
// lump together.
inline constexpr ErrorCode ERROR_HTTP_BODY_CUT_SHORT = 12901; // the connection ended inside the body
inline constexpr ErrorCode ERROR_HTTP_HEADERS_TOO_LONG = 12902; // header lines without end
inline constexpr ErrorCode ERROR_HTTP_BAD_CONTENT_LENGTH = 12903; // not a 64-bit length
inline constexpr ErrorCode ERROR_HTTP_CONFLICTING_CONTENT_LENGTH = 12904; // lengths that disagree
inline constexpr ErrorCode ERROR_HTTP_BAD_CHUNK = 12905; // a chunked body that is not

// The user cancelled a dialog (a base error number).
inline constexpr ErrorCode ERROR_CANCELLED = 1223;

} // namespace platform::inet
