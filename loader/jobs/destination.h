#pragma once

#include "foundation/strings/cn_string.h"
#include "loader/image_location.h"

#include <vector>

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

class DestinationLock;

// What one copy run wrote into its destination folder, so that a failed or cancelled run puts
// back exactly what was there: the whole folder is removed when the run made it (and held it
// from then on, DestinationLock); else the files the run created are removed and the files it
// replaced come back. A file is replaced in two steps: set_aside() renames it beside itself
// (NAME + kAsideSuffix) before the new one takes its name; commit(), once the run ended well,
// removes what was set aside. Each setting aside is first noted in a journal in the folder
// (kJournalName, one line per file), and from then on each file created too, so that the run
// after one that died (killed, or the machine lost) first puts back what it set aside and
// removes what it created once it had set something aside (recover()). What a run created
// before it set anything aside (meshes of the image the folder already holds) stays for the
// next run to keep. One thread.
class DestinationRecord {
public:
    static constexpr char kAsideSuffix[] = ".krb-aside";
    static constexpr char kJournalName[] = ".krb-aside";

    // `place`: the destination folder, locked, which outlives the record.
    explicit DestinationRecord(DestinationLock& place);
    // Puts back what a run that died left set aside in the folder; true when there was none
    // or all came back.
    bool recover();
    // Records `path` (a path that DestinationLock::inside() gave) as a file this run writes
    // where there is none, before it is written. False (the last error set) when it cannot be
    // noted in the journal.
    bool created(CnString const& path);
    // Before `path` is written: a file there is renamed aside and recorded as replaced; with
    // nothing there the path is recorded as created. With `replacement`, the file about to take
    // its place, a file there with the same bytes is left as it is, and nothing is recorded
    // (putting it back would change nothing; a run that dies leaves nothing aside for it).
    // False (the last error set) when the file there cannot be set aside; the path is then as
    // it was.
    bool set_aside(CnString const& path, CnString const& replacement = CnString());
    // Removes what the run created and puts back what it replaced.
    void undo();
    // The run ended well: what was set aside, and the journal, are removed.
    void commit();

private:
    struct Replaced {
        CnString path;
        CnString aside;
    };
    // Appends "KIND NAME" to the journal (made at the first note), NAME relative to the folder.
    bool note_in_journal(char kind, CnString const& path);
    void remove_journal();
    // Makes the folder's names (the journal's among them) durable.
    bool sync_folder() const;

    DestinationLock& m_place;
    CnString m_root; // the folder, through the hold, with a separator at its end
    CnString m_journal; // its path, through the hold
    int m_journal_fd { -1 };
    std::vector<CnString> m_created;
    std::vector<Replaced> m_replaced;

public:
    DestinationRecord(DestinationRecord const&) = delete;
    DestinationRecord& operator=(DestinationRecord const&) = delete;
    ~DestinationRecord();
};
