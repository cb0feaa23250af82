#pragma once

#include "foundation/strings/cn_string.h"

// How an address is normalised: a folder address ends in "/" (or "|", the root of a
// container file).
enum class CnUrlKind { File, Folder };
// Whether an operation that cannot answer gives the address unchanged or the empty string.
enum class CnUrlFallback { Unchanged, Empty };

// An address in normal form, as the loaders and the viewer compare, split and extend it:
// - drive paths: "file://C:/images/a.imh"; an absolute POSIX path is this platform's drive
//   path: "/data/a.imh" is "file:///data/a.imh" (root "file://", path "/data/a.imh");
// - network paths: "file:////server/share/x";
// - files on a CD-ROM: "cdrom:/dir/file", resolved against the CD-ROM drives;
// - other schemes as given ("http://host/path"), backslashes turned into "/";
// - a file inside a container file: the container's address, "|", the inner path.
// The root of an address is its scheme and host ("file://C:", "file:////srv/share",
// "http://host", "cdrom:"); the path follows it and begins with "/". Values follow the rules
// of CnString.
class CnUrl : public CnString {
public:
    CnUrl() = default;
    CnUrl(char const* text, CnUrlKind kind = CnUrlKind::File) { assign(text, kind); }
    CnUrl(CnString const& text, CnUrlKind kind = CnUrlKind::File) { assign(text, kind); }

    // Assigning text normalises it as a file address; copies of a CnUrl share its text.
    CnUrl& operator=(char const* text) { return assign(text); }
    CnUrl& operator=(CnString const& text) { return assign(text); }

    // Normalise `text` into this address.
    CnUrl& assign(CnString const& text, CnUrlKind kind = CnUrlKind::File);
    CnUrl& assign(char const* text, CnUrlKind kind = CnUrlKind::File);
    CnUrl& assign(char16_t const* text, CnUrlKind kind = CnUrlKind::File);

    // Tests.
    bool is_folder() const; // ends in "/"
    bool is_cdrom() const; // "cdrom:"
    bool is_unc() const; // "file:////"
    bool is_local() const; // "file:" but not network, or "cdrom:"
    bool is_relative() const; // non-empty without ":/"
    bool is_internet() const; // a scheme other than "file" and "cdrom"
    bool is_inner_path() const; // holds "|"

    // Parts.
    CnString get_scheme() const; // before the first ":/", or empty
    // Where the path begins; 0 without ":/"; -1 when no "/" follows the root.
    int path_index() const;
    CnString get_file_name() const; // after the last "/" or "|", or the whole text
    CnString get_extension() const; // ".ext" of the file name, or empty
    CnString get_title() const; // the file name without its extension
    // The last name of the path, file or folder (trailing "/" and "|" ignored); the whole
    // address when path_index() is -1.
    CnString get_name() const;
    // The containing folder's address, ending in its separator; empty for a root or an
    // address without a path.
    CnString get_parent() const;
    int container_separator_index() const; // the first "|", or -1
    CnString get_container() const; // before the "|", or empty
    CnString get_inner_path() const; // after the "|", or empty
    // For "file://" addresses the rest with "/" turned into "\" ("C:\a\b", "\\srv\s\x",
    // "\data\a.imh"); other addresses unchanged, or empty with CnUrlFallback::Empty.
    CnString to_local_path(CnUrlFallback fallback = CnUrlFallback::Unchanged) const;

    // Changes.
    // Appends relative text (backslashes read as "/"; a leading "/" or "|" dropped). False,
    // nothing changed, unless this address ends in "/" or "|" and the text is relative.
    bool append(CnString const& relative);
    bool append(char const* relative) { return append(CnString(relative)); }
    // A "cdrom:" address turned into the address of the file on the first CD-ROM drive that
    // holds it; otherwise unchanged, or empty with CnUrlFallback::Empty.
    CnUrl& resolve_cdrom(CnUrlFallback fallback = CnUrlFallback::Unchanged);
    // A local address below a CD-ROM drive root (compared ignoring case) turned into "cdrom:/"
    // and the rest; otherwise unchanged, or empty with CnUrlFallback::Empty.
    CnUrl& to_cdrom(CnUrlFallback fallback = CnUrlFallback::Unchanged);

private:
    void set_text(CnString const& text) { CnString::operator=(text); }
};

// "X:\..." and "\\..." paths (and absolute POSIX paths) as "file://" addresses with "/"
// separators; any other text unchanged.
CnString make_file_url(CnString const& path);
