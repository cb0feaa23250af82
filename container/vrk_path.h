#pragma once

#include <string>
#include <string_view>

// Path helpers of the container library, on the system's Windows-form paths in the narrow
// code page (a double-byte character's trail byte is never taken for a separator).
namespace vrk_path {

// "/" becomes "\", every "\.\" becomes "\", each "\..\" is removed with the name before it,
// and a trailing "\" is dropped: "C:/x/./y/../z/" gives "C:\x\z". A ".." never removes the
// root ("C:", "\" or "\\server"): "C:\..\x" gives "C:\x".
std::string normalise(std::string_view path);

// The drive and folder part of a file path, with its trailing separator: "C:\a\b.txt" gives
// "C:\a\"; empty when the path names no folder.
std::string directory_part(std::string_view path);

// Creates the folder `path` with every missing parent. The whole path is tried first; then
// each prefix from the root ("X:\", "\" or "\\server") on. A failing intermediate folder is
// ignored; true when the last one exists or was made (or is refused as access denied).
bool create_directories(std::string_view path);

// True when something exists at the normalised `path`.
bool exists(std::string_view path);

} // namespace vrk_path
