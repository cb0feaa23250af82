#pragma once

#include "foundation/strings/cn_string.h"

#include <cstdint>
#include <optional>
#include <string_view>

// File-system routines of the download jobs, on system paths ("C:\a\b", "\\srv\s\x",
// "\data\x"; "/" also separates). Failures leave the platform's last error. Any thread; none
// of them changes the process's current folder.

// Creates `path` and every missing parent. True when the folder exists afterwards. A bare
// drive ("C:") or network share root ("\\srv\share") cannot be created; the climb stops when
// a parent is no shorter than its child.
bool create_folder_tree(CnString const& path);
// True for a path that names a bare drive ("C:") or network share root ("\\srv\share"),
// which cannot be created.
bool is_unmakeable_root(std::string_view path);
// Creates the folders that the file path `file` needs (the part before its last separator,
// blanks and trailing separators trimmed). True when there is nothing to create.
bool create_file_folders(CnString const& file);
// Removes `path` with everything in it, depth first. Links are removed as themselves, never
// followed. An empty path or a lone separator does nothing (false).
bool remove_folder_tree(CnString const& path);
// Moves a file; fails (ERROR_ALREADY_EXISTS) when `to` exists, and with
// ERROR_INVALID_PARAMETER for an empty name.
bool move_file(CnString const& from, CnString const& to);
// Moves `from` onto `to` in one step, replacing what is there.
bool replace_file(CnString const& from, CnString const& to);
bool file_exists(CnString const& path);
bool folder_exists(CnString const& path);
// The size of the file at `path`, or nullopt.
std::optional<std::uint64_t> local_file_size(CnString const& path);
// A "file://" location as a system path ("/" turned into "\"); other locations unchanged.
CnString local_path_of(CnString const& location);
// The folder part of a system path (before its last separator); empty without one.
CnString parent_of_path(CnString const& path);
