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

// A new empty file in `folder` that only its owner may read or write: the
// folder, up to three characters of `prefix`, 16 random hexadecimal digits and ".tmp". It is
// created exclusively (never through a link another user left there), and with 64 random
// bits no other user can take every name in advance. The file is also removed when the
// process ends by SIGINT, SIGTERM or SIGHUP (signals the process had left at their default),
// for as long as it stays in place; the owner removes it on every other way out. nullopt with
// the last error set when it cannot be made.
std::optional<std::string> create_private_temp_file(std::string_view folder, std::string_view prefix);

} // namespace platform::base
