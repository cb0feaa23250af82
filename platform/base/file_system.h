#pragma once

#include "platform/base/file_attributes.h"
#include "platform/base/file_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Files and folders by system path (see native_path.h): attributes and times, existence,
// directories, delete and move. Every call that fails sets the last error (last_error.h):
// ERROR_FILE_NOT_FOUND when the name is missing from an existing folder,
// ERROR_PATH_NOT_FOUND when a folder on the way is missing or the drive is not mapped.
// Any thread.
namespace platform::base {

// What the platform's file search reports for one name. Times are UTC. Attributes are
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_ARCHIVE for a file, plus
// FILE_ATTRIBUTE_READONLY when the owner may not write it.
struct FileInformation {
    std::uint32_t attributes { 0 };
    FILETIME creation_time;
    FILETIME last_access_time;
    FILETIME last_write_time;
    std::uint64_t size { 0 };
    std::string name; // the last name of the path, in the narrow code page
};

// The attributes of what is at `path`, or nullopt (the platform's INVALID_FILE_ATTRIBUTES).
std::optional<std::uint32_t> get_file_attributes(std::string_view path);
// True when anything (file or folder) is at `path`.
bool path_exists(std::string_view path);

// The information on `path` (links followed), or nullopt. Takes a name, not a pattern.
std::optional<FileInformation> file_information(std::string_view path);

// The entries of a folder except "." and "..", links reported as themselves and not
// followed, in no particular order; nullopt when the folder cannot be read.
std::optional<std::vector<FileInformation>> list_folder(std::string_view folder);

// Sets the last-write time (UTC) of a file or folder.
bool set_file_last_write_time(std::string_view path, FILETIME utc);

// Creates one folder: fails with ERROR_ALREADY_EXISTS when something is there, with
// ERROR_PATH_NOT_FOUND when its parent is missing.
bool create_directory(std::string_view path);
// Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise).
bool remove_directory(std::string_view path);
// Deletes a file (a folder gives ERROR_ACCESS_DENIED).
bool delete_file(std::string_view path);

// Makes the names in the folder that holds `path` durable (fsync of the folder): a file
// just created there, or one just removed, survives a crash of the machine as it is now.
bool flush_folder_of(std::string_view path);

enum class MoveMode { FailIfExists, ReplaceExisting };
// Moves or renames a file or folder. With FailIfExists an existing target fails with
// ERROR_ALREADY_EXISTS and is left alone.
bool move_file(std::string_view from, std::string_view to, MoveMode mode = MoveMode::FailIfExists);

} // namespace platform::base
