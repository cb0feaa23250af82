#pragma once

#include "foundation/strings/cn_string.h"

#include <cstddef>
#include <vector>

// The entries of one local folder that match a pattern, as the platform's file search gives
// them: "*.*" lists everything, "." and ".." included (flagged); another pattern matches
// names with "*" and "?" regardless of ASCII case. Links are reported as themselves. One
// thread at a time.
class LocalDirectoryListing {
public:
    struct Entry {
        CnString name;
        CnString address; // "file://" + folder + name, with "/" separators
        bool is_folder { false };
        bool is_dot { false }; // "." or ".."
    };

    // `path` names a folder (listed with "*.*") or, in its last part, a pattern below its
    // folder; "/" reads as "\". A path without a separator is taken relative to the current
    // folder. False when the folder cannot be read.
    bool open(CnString const& path);
    // The next entry; false at the end.
    bool next(Entry& entry);
    void close();

    CnString const& folder() const { return m_folder; } // ends with "\"
    CnString const& pattern() const { return m_pattern; }

private:
    CnString m_folder;
    CnString m_pattern;
    std::vector<Entry> m_entries;
    std::size_t m_next { 0 };
};

// Whether `name` matches the file-search `pattern` ("*.*" matches every name).
bool matches_file_pattern(char const* pattern, char const* name);
