#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The temporary folder and unique temporary files, as the platform's GetTempPath and
// GetTempFileName. Any thread; unique names are safe across threads and processes.
namespace platform::base {

// The temporary folder (TMPDIR, else /tmp) as a system path ending in a separator.
std::string temp_path();

// A temporary file name in `folder`: the folder, up to three characters of `prefix`, a
// hexadecimal number and ".tmp". With `unique` 0 a number is chosen whose file does not
// exist yet and the empty file is created, so that no other caller gets the name; with a
// non-zero `unique` its low 16 bits are the number and nothing is created. nullopt with
// the last error set when the folder is missing (ERROR_DIRECTORY) or no file can be made.
std::optional<std::string> temp_file_name(
    std::string_view folder, std::string_view prefix, std::uint32_t unique = 0);

} // namespace platform::base
