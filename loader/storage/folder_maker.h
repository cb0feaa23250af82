#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// Makes the folders of the files that one run writes below one folder held open, asking the
// file system about each folder once: every folder found or made is remembered. Each name is
// made with mkdirat() in the folder above it, held open, and then opened without following a
// link (O_NOFOLLOW) and checked: a link, a file, or a folder of another owner at a name is
// never gone through, so nothing renamed or linked in the place of a folder on the way leads
// the run elsewhere. A folder that this maker made was empty then, so it holds only what the
// run has written into it since; the run need not look for anything else there. Folders are
// named relative to the base, "/" or "\" separating their names. One thread.
class FolderMaker {
public:
    enum class State { Missing, Found, Made };

    FolderMaker() = default;
    FolderMaker(FolderMaker const&) = delete;
    FolderMaker& operator=(FolderMaker const&) = delete;
    ~FolderMaker();

    // Starts over below `base` (a folder held open, O_PATH will do, that outlives the maker's
    // use of it); with `base_is_new`, the base was made by the run: nothing below it is older.
    void reset(int base, bool base_is_new);
    // Makes `folder` and its missing parents below the base: Made when this maker made it (now
    // or earlier), Found when it was there, Missing when it cannot be made or is refused (the
    // platform's last error says why). The folder is then held open: held().
    State make(std::string const& folder);
    // The folder of the last make() that did not answer Missing, held open (O_PATH), or -1.
    int held() const { return m_held; }
    // True when `folder` was made by this maker, or does not exist yet under a folder it made
    // (the nearest folder it knows was made by it): nothing there is older than the run.
    bool is_new(std::string const& folder) const;
    // The folders this maker made, in the order it made them (parents first).
    std::vector<std::string> const& made() const { return m_made; }
    // Forgets every folder and the base.
    void clear();

private:
    bool is_new_key(std::string key) const;
    void release_held();

    int m_base { -1 };
    bool m_base_is_new { false };
    int m_held { -1 };
    std::string m_held_key;
    std::unordered_map<std::string, bool> m_known; // folder -> made by this maker
    std::vector<std::string> m_made;
};
