#include "loader/jobs/destination.h"

#include "loader/jobs/destination_lock.h"
#include "loader/storage/local_storage.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>

namespace pb = platform::base;

namespace {

// Whether the files at `a` and `b` hold the same bytes.
bool same_bytes(CnString const& a, CnString const& b)
{
    auto const size = local_file_size(a);
    if (!size || size != local_file_size(b)) return false;
    auto const native_a = pb::to_native_path(a.view());
    auto const native_b = pb::to_native_path(b.view());
    if (!native_a || !native_b) return false;
    std::ifstream in_a(*native_a, std::ios::binary);
    std::ifstream in_b(*native_b, std::ios::binary);
    char piece_a[16384];
    char piece_b[16384];
    while (in_a && in_b) {
        in_a.read(piece_a, sizeof piece_a);
        in_b.read(piece_b, sizeof piece_b);
        if (in_a.gcount() != in_b.gcount() || !std::equal(piece_a, piece_a + in_a.gcount(), piece_b))
            return false;
    }
    return in_a.eof() && in_b.eof();
}

} // namespace

CnString trim_destination_part(char const* text)
{
    CnString part(text ? text : "");
    part.trim("\\/ ");
    return part;
}

CnString trim_destination_directory(char const* text)
{
    CnString part(text ? text : "");
    part.trim(" ");
    part.trim_right("\\/ ");
    return part;
}

bool is_plain_folder_name(CnString const& name)
{
    if (name.is_empty() || name == CnString(".")) return false;
    return name.find("..") < 0 && name.find_first_of("\\/:") < 0;
}

bool parse_destination(char const* directory, char const* name, CnString const& source_name,
    LocationForm form, CImageLocation& destination)
{
    CnString const folder = trim_destination_directory(directory);
    CnString target_name = trim_destination_part(name);
    if (target_name.is_empty()) target_name = source_name;
    if (folder.is_empty() || !is_plain_folder_name(target_name)) return false;
    if (!destination.parse((folder + "\\" + target_name).c_str())) return false;
    destination.set_form(form);
    return true;
}

DestinationRecord::DestinationRecord(DestinationLock& place)
    : m_place(place)
    , m_root(place.inside(place.folder() + "\\"))
    , m_journal(m_root + DestinationRecord::kJournalName)
{ }

DestinationRecord::~DestinationRecord()
{
    if (m_journal_fd >= 0) ::close(m_journal_fd);
}

bool DestinationRecord::recover()
{
    auto const native = pb::to_native_path(m_journal.view());
    if (!native) return false;
    std::ifstream in(*native, std::ios::binary);
    if (!in) return true;
    std::vector<CnString> made;
    std::vector<CnString> replaced;
    for (std::string line; std::getline(in, line);) {
        // "C NAME" (created) or "R NAME" (set aside), names below the folder only, as
        // note_in_journal() writes them.
        std::string const name = line.size() > 2 ? line.substr(2) : std::string();
        if (name.empty() || name.find("..") != std::string::npos || name.starts_with('/')) continue;
        if (line.starts_with("C ")) made.push_back(m_root + CnString(name.c_str()));
        if (line.starts_with("R ")) replaced.push_back(m_root + CnString(name.c_str()));
    }
    in.close();
    for (auto const& path : made)
        pb::delete_file(path.view());
    bool ok = true;
    for (auto const& path : replaced) {
        CnString const aside = path + kAsideSuffix;
        if (file_exists(aside)) ok = replace_file(aside, path) && ok;
    }
    if (ok) remove_journal();
    return ok;
}

bool DestinationRecord::created(CnString const& path)
{
    m_created.push_back(path);
    // Once something is set aside, what is created is noted too: a run that dies then leaves
    // the folder as it found it after the next run's recover(). Before, what a run created
    // stays for the next run of the same image to keep.
    return m_journal_fd < 0 || note_in_journal('C', path);
}

bool DestinationRecord::set_aside(CnString const& path, CnString const& replacement)
{
    if (!file_exists(path)) return created(path);
    // A folder is never replaced by a file.
    if (folder_exists(path)) {
        pb::set_last_error(pb::ERROR_ACCESS_DENIED);
        return false;
    }
    if (!replacement.is_empty() && same_bytes(path, replacement)) return true;
    CnString const aside = path + kAsideSuffix;
    if (!note_in_journal('R', path) || !replace_file(path, aside)) return false;
    m_replaced.push_back({ path, aside });
    return true;
}

bool DestinationRecord::note_in_journal(char kind, CnString const& path)
{
    std::string_view const text = path.view();
    if (!text.starts_with(m_root.view())) {
        pb::set_last_error(pb::ERROR_INVALID_PARAMETER);
        return false;
    }
    bool const made = m_journal_fd < 0;
    if (made) {
        auto const native = pb::to_native_path(m_journal.view());
        if (!native) return false;
        m_journal_fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_journal_fd < 0) {
            pb::set_last_error_from_errno(errno);
            return false;
        }
    }
    std::string const line
        = std::string(1, kind) + " " + std::string(text.substr(m_root.view().size())) + "\n";
    if (::write(m_journal_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        pb::set_last_error_from_errno(errno);
        return false;
    }
    // A file is set aside only once its note would survive a power loss, the journal's name
    // included: the next run could not put it back otherwise. Created files need no such care
    // (one left behind only adds a file the earlier copy does not use).
    if (kind == 'R' && (::fdatasync(m_journal_fd) != 0 || (made && !sync_folder()))) {
        pb::set_last_error_from_errno(errno);
        return false;
    }
    return true;
}

bool DestinationRecord::sync_folder() const
{
    auto const native = pb::to_native_path(m_root.view());
    if (!native) return false;
    int const folder = ::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    bool const ok = ::fsync(folder) == 0;
    ::close(folder);
    return ok;
}

void DestinationRecord::remove_journal()
{
    if (m_journal_fd >= 0) ::close(m_journal_fd);
    m_journal_fd = -1;
    pb::delete_file(m_journal.view());
}

void DestinationRecord::undo()
{
    if (m_place.made_folder()) {
        m_place.remove();
    } else {
        for (auto it = m_created.rbegin(); it != m_created.rend(); ++it)
            pb::delete_file(it->view());
        bool restored = true;
        for (auto it = m_replaced.rbegin(); it != m_replaced.rend(); ++it)
            restored = replace_file(it->aside, it->path) && restored;
        // What could not come back stays aside, and the journal with it, for the next run.
        if (restored) remove_journal();
    }
    m_created.clear();
    m_replaced.clear();
}

void DestinationRecord::commit()
{
    // The journal goes first, and for good, before what it would put back: once the new copy
    // is whole, no later run may take it apart for an aside that is already gone.
    bool const noted = m_journal_fd >= 0;
    remove_journal();
    if (noted) (void)sync_folder();
    for (auto const& replaced : m_replaced)
        pb::delete_file(replaced.aside.view());
    m_replaced.clear();
    m_created.clear();
}
