#pragma once

#include "foundation/strings/cn_string.h"

#include <string>
#include <unordered_map>

// Makes the folders of files that one run writes into one tree, asking the file system about
// each folder once: every folder found or made is remembered. A folder that this maker made
// was empty then, so it holds only what the run has written into it since; the run need not
// look for anything else there. Paths as local_storage.h takes them ("\" or "/" separate).
// One thread.
class FolderMaker {
public:
    enum class State { Missing, Found, Made };

    // Makes `folder` and its missing parents: Made when this maker made it (now or earlier),
    // Found when it was there, Missing when it cannot be made (the platform's last error says
    // why). A bare drive or network share root is never made.
    State make(CnString const& folder);
    // True when `folder` was made by this maker, or does not exist yet under a folder it made
    // (the nearest folder it knows was made by it): nothing there is older than the run.
    bool is_new(CnString const& folder) const;
    // Forgets every folder (a run that starts over, or a tree that was removed).
    void clear() { m_known.clear(); }

private:
    State make_key(std::string const& key);
    bool is_new_key(std::string key) const;

    std::unordered_map<std::string, bool> m_known; // folder -> made by this maker
};
