#pragma once

#include <string>

// Internal to the platform's file calls: sets the last error for a failed call on a native
// path, telling a missing name (ERROR_FILE_NOT_FOUND) from a missing folder on the way
// (ERROR_PATH_NOT_FOUND), which a bare ENOENT does not.
namespace platform::base::detail {

void set_last_error_for_path(std::string const& native, int errno_value);

} // namespace platform::base::detail
