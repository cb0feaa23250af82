#pragma once

#include "foundation/strings/cn_string.h"
#include "loader/image_location.h"

// Trims a destination name of backslashes, slashes and blanks at both ends.
CnString trim_destination_part(char const* text);
// Trims a destination directory of blanks at both ends and of separators at its end; a
// leading separator stays (it roots the path: "/data", "\\server\share").
CnString trim_destination_directory(char const* text);
// True for a name that is one plain folder name: not "." or "..", no "..", no separator, no
// ":". Such a name cannot put a copy (or its removal) outside its directory.
bool is_plain_folder_name(CnString const& name);

// Parses the destination of a copy: `directory` + "\\" + `name` (the source's name when `name`
// is empty) in `form`. False for an empty directory, a name that is not one plain folder name,
// or a location that does not parse.
bool parse_destination(char const* directory, char const* name, CnString const& source_name,
    LocationForm form, CImageLocation& destination);
