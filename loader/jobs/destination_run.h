#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class DestinationLock;

// One copy run's work in its destination folder, held and locked (DestinationLock), where the
// copy lies in the folder NAME. Nothing the run leaves is ever read back as instructions: what a
// run that was killed left is known by what the file system says of it alone.
//
// The run has a folder of its own beside NAME, made by it: kRunPrefix and six random letters,
// mode 0700, so that only the user can enter it. Every file is written there first, as a
// temporary, and renamed into place once complete. The run works in one of two ways:
//   - In place, when NAME is a folder holding a copy of the same image (the caller's
//     `same_image` says so from the header there), or when NAME is empty (the destination
//     folder itself holds the files). The run adds what is missing or damaged; a file it
//     replaces is first moved into its own folder and comes back when the run fails (undo());
//     what it added is removed then.
//   - Apart, in any other case (nothing at NAME, another image, a partial copy of another image,
//     files it did not make): the new copy is built in the folder "image" inside the run's
//     folder and put in place whole by commit(): renamed to NAME when nothing is there, else
//     exchanged with what is there in one step (renameat2 RENAME_EXCHANGE), which then goes
//     with the run's folder. Where the file system cannot exchange, what is at NAME is first
//     renamed into the run's folder ("old"), so that a run killed between the two renames
//     leaves it there, and the next run puts it back. Until commit() NAME is not touched.
//
// begin() first deals with what runs that were killed left: a folder of the destination whose
// name starts with kRunPrefix, that is a folder (not a link), belongs to the user and has mode
// 0700 exactly is such a run's. Its "old" comes back to NAME when NAME is missing; a copy
// apart of the same image is taken over and resumed; everything else in it is removed. A
// name of the run's prefix that is not all of that is left alone.
//
// Everything is reached relative to folders held open, never through a link at the last name.
// One thread.
class DestinationRun {
public:
    static constexpr char kRunPrefix[] = ".krb-copy-";
    static constexpr char kTemporarySuffix[] = ".krb-t";
    enum class Mode { InPlace, Apart };

    // Reads the image header in the folder held open `folder` (a descriptor) and tells whether
    // it is a copy of the image being copied, whose files may be kept.
    using SameImage = std::function<bool(int folder)>;

    // Starts a run in `place` for the image folder `name` (one plain name, or empty for the
    // destination folder itself). With no `same_image`, NAME is never worked on in place.
    // nullopt, with the platform's last error, when the run's folder cannot be made; `refusal`
    // then says why a name was refused (another user's name at NAME in a shared folder with the
    // sticky bit), or is empty.
    static std::optional<DestinationRun> begin(
        DestinationLock& place, std::string const& name, SameImage const& same_image, std::string& refusal);

    DestinationRun(DestinationRun&& other) noexcept;
    DestinationRun& operator=(DestinationRun&&) = delete;
    DestinationRun(DestinationRun const&) = delete;
    DestinationRun& operator=(DestinationRun const&) = delete;
    // Removes the run's own folder with what is left in it.
    ~DestinationRun();

    Mode mode() const { return m_mode; }
    // The folder that receives the image's files (O_PATH): NAME in place, else the new copy.
    int folder() const { return m_folder; }
    // True when folder() was made by this run: nothing in it is older than the run.
    bool folder_is_new() const { return m_folder_is_new; }

    // Creates a new empty temporary file for `inner`, a file path below folder() whose folder
    // `at` holds open, open for writing; its name in `name`. In place it lies in the run's
    // folder; apart beside its target (NAME + kTemporarySuffix), inside the run's folder all
    // the same. -1 with the platform's last error when it cannot be made.
    int create_temporary(int at, std::string const& inner, std::string& name);
    // Removes a temporary that is not to be put in place.
    void discard(int at, std::string const& temporary);
    // Puts the complete temporary `temporary` at `inner`, in the folder `at` (as given to
    // create_temporary()). In place, a file there is moved into the run's folder first, once
    // per path and run, and comes back at undo(); with `keep_same`, a file there with the same
    // bytes is kept and the temporary dropped. Apart, it is renamed over. False with the
    // platform's last error (the temporary is dropped).
    bool put(std::string const& temporary, int at, std::string const& inner, bool keep_same);
    // The run ended well: a copy apart takes NAME's place. False, with the platform's last
    // error, when it cannot (NAME is then as it was).
    bool commit();
    // The run failed or was stopped: in place, what it added is removed, what it replaced
    // comes back, and the folders it made (`made_folders`, below folder(), parents first)
    // go while empty; apart, nothing at NAME was touched.
    void undo(std::vector<std::string> const& made_folders = {});

private:
    DestinationRun() = default;
    // Opens the folder `inner`'s file lies in, below folder(), name by name (O_NOFOLLOW).
    int open_parent(std::string const& inner) const;

    struct Change {
        std::string inner; // the file's path below folder()
        std::string aside; // what was there, in the run's folder, or empty
    };

    DestinationLock* m_place { nullptr };
    std::string m_name;
    Mode m_mode { Mode::Apart };
    int m_destination { -1 }; // the destination folder (a readable descriptor)
    int m_run { -1 }; // the run's own folder
    std::string m_run_name;
    int m_folder { -1 };
    bool m_folder_is_new { false };
    bool m_folder_is_own { false }; // m_folder was opened by the run (closed with it)
    std::uint32_t m_temporaries { 0 };
    std::vector<Change> m_changes;
    std::unordered_set<std::string> m_changed;
};
