#pragma once

#include "foundation/strings/cn_url.h"

#include <functional>
#include <optional>

// How the viewer turns the text a host puts into ImageURL into the address it records, and
// that address into the address of the image's info file.

// Resolves a relative address against the host document; nullopt when the host cannot (no
// bind host, or a step failed). The answer is the host's display name of the address.
using RelativeAddressResolver = std::function<std::optional<CnString>(CnString const& relative)>;

// The address to record for `text`, normalised as a folder address; nullopt when the address is
// unusable (relative and not resolved, or absolute but neither local, network nor internet).
// An empty or "cdrom:" address is taken as it is.
std::optional<CnUrl> normalise_image_address(char16_t const* text, RelativeAddressResolver const& resolve);

// A resolved "file:" display name in this system's form: a drive path as "file://" and the
// path, a network path as "file:////" and server and share. On this platform an absolute path
// ("file:///data/x") is a drive path and stays as it is.
CnUrl rebuild_file_address(CnUrl const& resolved);

// The info file's address for a recorded image address: an address ending in "|" names the
// container file of the same name inside that folder (folder + "/" + name + ".VRK|"); then
// name + ".IMI" is appended when the address ends in "/" or "|".
CnUrl info_file_address(CnUrl const& address);
