/*
 * Finds CD-ROM mount points and builds the list of drive roots from them and the drive-letter map.
 * cdrom_mount_points() returns an override list when one is set, else parses the mount table file.
 * logical_drive_roots() checks each letter A to Z through drive_root(), marks a letter as a CD-ROM
 * when its folder equals a CD-ROM mount point, and then appends the mount points that no letter
 * matched. Both settings share one mutex-guarded static, and get_drive_type() normalises its
 * argument and searches a freshly built list on each call.
 */
#include "platform/base/volumes.h"

#include "platform/base/native_path.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace platform::base {

namespace {

struct VolumeSettings {
    std::mutex mutex;
    std::optional<std::vector<std::string>> mount_points;
    std::string mount_table_file;
};

VolumeSettings& settings()
{
    static VolumeSettings s;
    return s;
}

constexpr char kDefaultMountTable[] = "/proc/self/mounts";

// Mount tables escape blanks and backslashes in octal ("\040").
std::string unescape(std::string_view field)
{
    auto const octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2])
            && octal(field[i + 3])) {
            // Example: "\040" gives 0*64 + 4*8 + 0 = 32, a blank. "\000", or a backslash with
            // fewer than three octal digits after it, is copied literally.
            int const value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value > 0 && value < 256) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string without_trailing_slashes(std::string path)
{
    // Keeps a lone "/" so the root directory is not emptied.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string as_root(std::string const& native)
{
    std::string root = from_native_path(without_trailing_slashes(native));
    // Whatever form from_native_path() returns, the root ends in exactly one '/'.
    if (root.empty() || root.back() != '/') root += '/';
    return root;
}

} // namespace

std::vector<std::string> parse_cdrom_mount_points(std::string_view mount_table)
{
    std::vector<std::string> out;
    std::istringstream lines { std::string(mount_table) };
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mount_point, type;
        // Lines with fewer than three fields, blank ones included, are skipped; further fields are
        // ignored.
        if (!(fields >> device >> mount_point >> type)) continue;
        if (device.starts_with("#")) continue;
        if (type == "iso9660" || type == "udf") out.push_back(unescape(mount_point));
    }
    return out;
}

std::vector<std::string> cdrom_mount_points()
{
    std::string file;
    {
        std::lock_guard lock(settings().mutex);
        // A set list, even an empty one, replaces the mount table entirely.
        if (settings().mount_points) return *settings().mount_points;
        // Only the file name is copied under the lock, so the file is read without holding the
        // mutex.
        file = settings().mount_table_file.empty() ? kDefaultMountTable : settings().mount_table_file;
    }
    std::ifstream in(file);
    // An unreadable table yields no CD-ROM drives rather than an error.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_cdrom_mount_points(text.str());
}

void set_cdrom_mount_points(std::optional<std::vector<std::string>> mount_points)
{
    std::lock_guard lock(settings().mutex);
    settings().mount_points = std::move(mount_points);
}

void set_mount_table_file(std::string path)
{
    std::lock_guard lock(settings().mutex);
    settings().mount_table_file = std::move(path);
}

std::vector<DriveRoot> logical_drive_roots()
{
    std::vector<std::string> cdroms = cdrom_mount_points();
    for (auto& m : cdroms)
        m = without_trailing_slashes(m);
    // Marks mount points already named by a letter so that they are not listed a second time.
    std::vector<bool> lettered(cdroms.size(), false);

    std::vector<DriveRoot> roots;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string const drive { letter, ':' };
        std::optional<std::string> const folder = drive_root(drive);
        if (!folder) continue;
        DriveType type = DRIVE_FIXED;
        std::string const mapped = without_trailing_slashes(*folder);
        for (size_t i = 0; i < cdroms.size(); ++i) {
            // No break: every equal mount point is marked, so duplicates in the table are not
            // listed again below.
            if (cdroms[i] == mapped) {
                type = DRIVE_CDROM;
                lettered[i] = true;
            }
        }
        roots.push_back({ drive + "\\", type });
    }
    for (size_t i = 0; i < cdroms.size(); ++i) {
        if (!lettered[i]) roots.push_back({ as_root(cdroms[i]), DRIVE_CDROM });
    }
    return roots;
}

DriveType get_drive_type(std::string_view root)
{
    std::string key(root);
    // Brings input to the listed forms: "d:" and "d:/" both become "D:\", and "/mnt/cd" gains a
    // trailing '/'. Case is folded only for the three-character letter form.
    if (key.size() == 2 && key[1] == ':') key += '\\';
    if (key.size() == 3 && key[1] == ':' && key[2] == '/') key[2] = '\\';
    if (key.size() == 3 && key[1] == ':' && key[0] >= 'a' && key[0] <= 'z')
        key[0] = static_cast<char>(key[0] - 'a' + 'A');
    if (!key.empty() && key.back() != '/' && key.back() != '\\' && key[0] == '/') key += '/';
    // The list is rebuilt each call, so the mount table is reread every time.
    for (auto const& drive : logical_drive_roots()) {
        if (drive.root == key) return drive.type;
    }
    return DRIVE_NO_ROOT_DIR;
}

} // namespace platform::base
