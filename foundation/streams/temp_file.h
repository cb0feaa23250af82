#pragma once

#include "foundation/strings/cn_string.h"

#include <cstdint>

// Creates a new empty file with a unique name in the platform's temporary folder and copies
// its path, with its terminating zero, into `out` (`out_size` bytes). `prefix` (up to three
// characters are used) defaults to "cnt". False for a null `out`, when the platform fails, or
// when the path does not fit in `out`: the file is then deleted again.
bool make_temp_file_path(char* out, uint32_t out_size, char const* prefix = nullptr);

// make_temp_file_path with a 2048-byte buffer and `prefix`, "KRB" by default: the path of the
// new empty file, or an empty string on failure. The caller deletes the file.
CnString make_temp_file_name(char const* prefix = nullptr);

// Deletes the file at `path`; true on success.
bool delete_file(char const* path);
