/*
 * Keeps the settings store as an in-process tree of two hives, parsed from one text file and
 * written back as a whole after each change. A single Store, reached through store(), owns the
 * tree, the file's identity as last read or written, and the last problem; every public entry
 * point locks its mutex, directly or through the call it forwards to. Reads call refresh(), which
 * re-parses only when the file's identity or path has changed. Writes call begin_change() (lock
 * the folder and re-read), then edit the tree, then call save(), which writes the whole tree while
 * that lock is held. Key objects hold only a hive and a canonical path, and look the node up again
 * on every call.
 */
#include "platform/registry/settings_store.h"

#include "platform/registry/store_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace platform::registry {

namespace {

// The file starts with this line; a file that does not is read as empty.
constexpr std::string_view kHeader = "KRB-SETTINGS 1";
// Roots of a section line, compared exactly and case-sensitively in parse_section, unlike key and
// value names.
constexpr std::string_view kCurrentUserName = "HKEY_CURRENT_USER";
constexpr std::string_view kClassesName = "HKEY_CLASSES_ROOT";
// The platform's limit on the depth of a key path.
constexpr std::size_t kMaxDepth = 512;

// A named value; REG_SZ data carries its trailing zero (see string_data), and REG_DWORD data is 4
// bytes in host order.
struct Value {
    std::string name;
    std::uint32_t type { REG_NONE };
    std::vector<std::byte> data;
};

// Children are owned through unique_ptr, so a Node* returned by find() or make() stays valid while
// siblings are added to the vector.
struct Node {
    std::string name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Node>> children;
};

// Folds only ASCII A–Z; other bytes must match exactly. For example, "Software" matches
// "SOFTWARE", and strings of different lengths never match.
bool same_name(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Returns the first match. make() reuses an existing child rather than adding a second one, so
// each parent has at most one child per case-folded name.
Node* find_child(Node& node, std::string_view name)
{
    for (auto& child : node.children)
        if (same_name(child->name, name)) return child.get();
    return nullptr;
}

// parse_value and set_value replace or reuse a value that has the same case-folded name, so each
// node has at most one match.
Value* find_value(Node& node, std::string_view name)
{
    for (auto& value : node.values)
        if (same_name(value.name, name)) return &value;
    return nullptr;
}

// Splits a key path at "\" (empty names are skipped); nullopt when a name holds a control
// character or the path is deeper than the platform allows.
std::optional<std::vector<std::string_view>> split_path(std::string_view path)
{
    // The views point into the caller's string, which must outlive the result. An empty path
    // yields no parts, meaning the hive itself.
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        std::size_t cut = path.find('\\');
        std::string_view part = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view {} : path.substr(cut + 1);
        // Skips the empty names left by leading, trailing or doubled separators. For example,
        // "\\Software\\\\App\\" gives ["Software", "App"].
        if (part.empty()) continue;
        // Rejects bytes below 0x20; DEL (0x7F) and bytes of 0x80 and above are accepted.
        if (std::ranges::any_of(part, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            return std::nullopt;
        parts.push_back(part);
        // Checked after the push, so 512 names pass and a 513th fails.
        if (parts.size() > kMaxDepth) return std::nullopt;
    }
    return parts;
}

// Gives the canonical form stored in a Key: single separators, none at either end, and names
// spelled as the caller gave them.
std::string join_path(std::vector<std::string_view> const& parts)
{
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

// Evaluated on every path() call, so changes to the environment apply from the next call.
std::string default_store_path()
{
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored. An empty or unset HOME falls back to the passwd
    // entry, and then to "/tmp".
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        char const* home = std::getenv("HOME");
        if (!home || !home[0]) {
            if (passwd const* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
        }
        base = std::string(home ? home : "/tmp") + "/.config";
    }
    return base + "/krb/settings.reg";
}

// Text escapes of quoted names and strings: \\ \" \n \r \t and \xHH for other control bytes.
void append_quoted(std::string& out, std::string_view text)
{
    // Bytes of 0x80 and above pass through unchanged; DEL is written as a \xHH escape like the
    // control bytes.
    out += '"';
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char hex[5];
                // "\x" followed by two hex digits is 4 characters, which fills hex[5] together
                // with its terminator.
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Returns -1 for any non-hex character; each caller treats that as a malformed line.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text from the front of `rest`; nullopt when it is not one.
std::optional<std::string> take_quoted(std::string_view& rest)
{
    // `rest` is advanced past the closing quote only on success; on failure it is left unchanged.
    if (rest.empty() || rest[0] != '"') return std::nullopt;
    std::string out;
    std::size_t i = 1;
    for (; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text is rejected.
        if (++i >= rest.size()) return std::nullopt;
        switch (rest[i]) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // Both digits must exist before the closing quote. For example, "\x41" decodes to 'A',
            // and i then skips over the two digits.
            if (i + 2 >= rest.size()) return std::nullopt;
            int hi = hex_digit(rest[i + 1]), lo = hex_digit(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    // The loop ran off the end without finding a closing quote.
    if (i >= rest.size()) return std::nullopt;
    rest.remove_prefix(i + 1);
    return out;
}

std::vector<std::byte> string_data(std::string_view text)
{
    // The extra value-initialised byte is the terminating zero. For example, "ab" becomes 3 bytes,
    // which is the size query_value reports.
    std::vector<std::byte> data(text.size() + 1);
    std::memcpy(data.data(), text.data(), text.size());
    return data;
}

std::vector<std::byte> dword_data(std::uint32_t v)
{
    std::vector<std::byte> data(4);
    std::memcpy(data.data(), &v, 4);
    return data;
}

class Store {
public:
    // Public, and locked by the callers; no Store member locks it itself.
    std::mutex mutex;

    std::string path() { return m_path_override.empty() ? default_store_path() : m_path_override; }

    // Clearing m_loaded forces the next refresh() or begin_change() to reload. The old tree
    // remains until then, and in-memory mode ends.
    void set_path(std::string path)
    {
        m_path_override = std::move(path);
        m_loaded_id = {};
        m_loaded = false;
        m_in_memory = false;
        m_problem.clear();
    }

    void set_lock_wait(detail::LockWait wait) { m_lock_wait = wait; }
    std::string const& problem() const { return m_problem; }

    void keep_in_memory()
    {
        // Loads first, so the frozen tree is what the file holds now, or empty when the file is
        // refused.
        refresh();
        m_in_memory = true;
    }

    Node& hive(Hive h) { return h == Hive::CurrentUser ? m_current_user : m_classes; }

    // Reads the file again when it changed since it was last read or written.
    void refresh()
    {
        if (m_in_memory) return;
        std::string const file = path();
        detail::FileId const id = detail::file_id(file);
        // The path is compared as well, because an override or a change in the environment can
        // name another file whose identity has not been recorded.
        if (m_loaded && id == m_loaded_id && file == m_loaded_path) return;
        load(file, detail::read_store(file, kMaxStoreBytes), id);
    }

    // Begins a change: locks the store against other processes and reads it again, so that
    // the change is made to what the file holds now. The change ends with save() while
    // `change` holds the lock. An error when the store may not be changed: nothing is written
    // then.
    [[nodiscard]] ErrorCode begin_change(std::optional<detail::StoreChange>& change)
    {
        // In memory mode `change` stays empty; save() returns before it dereferences it.
        if (m_in_memory) return base::ERROR_SUCCESS;
        std::string const file = path();
        ErrorCode error = base::ERROR_SUCCESS;
        std::string why;
        change = detail::StoreChange::begin(file, m_lock_wait, error, why);
        if (!change) {
            m_problem = why;
            return error;
        }
        // Whatever was read before: another process's change may have left the file looking
        // as it was (the same size and time stamp on a file whose number came free again).
        load(file, change->read(kMaxStoreBytes), detail::file_id(file));
        // load() copies the locked read's refusal into m_problem. Resetting `change` closes the
        // folder descriptor and releases the lock, and nothing is written.
        if (!m_problem.empty()) {
            change.reset();
            return base::ERROR_ACCESS_DENIED;
        }
        return base::ERROR_SUCCESS;
    }

    // Writes the whole store; on failure the in-memory state is thrown away (read again next
    // time), so that it never differs from the file.
    ErrorCode save(std::optional<detail::StoreChange>& change)
    {
        if (m_in_memory) return base::ERROR_SUCCESS;
        // Precondition: begin_change() returned success, so `change` holds the lock. The full tree
        // is serialised, not just the edit.
        auto const id = change->replace(serialise());
        if (!id) {
            // Makes the next refresh() discard the edited tree and re-read the file.
            m_loaded = false;
            m_problem = "it cannot be written";
            return ERROR_CANTWRITE;
        }
        // Records the file just written, so the next refresh() does not re-parse this process's
        // own write.
        m_loaded_id = *id;
        m_loaded_path = path();
        return base::ERROR_SUCCESS;
    }

    Node* find(Hive h, std::vector<std::string_view> const& parts)
    {
        // With no parts, this returns the hive root itself.
        Node* node = &hive(h);
        for (auto part : parts) {
            node = find_child(*node, part);
            if (!node) return nullptr;
        }
        return node;
    }

    Node& make(Hive h, std::vector<std::string_view> const& parts)
    {
        Node* node = &hive(h);
        for (auto part : parts) {
            Node* child = find_child(*node, part);
            if (!child) {
                node->children.push_back(std::make_unique<Node>());
                child = node->children.back().get();
                // New keys take the caller's spelling, and existing keys keep the spelling they
                // are stored with.
                child->name = std::string(part);
            }
            node = child;
        }
        return *node;
    }

private:
    // What `read` found becomes the store's state; `id` is what the path named before it was
    // read (kept when nothing was read, so that the same refusal is not walked again).
    void load(std::string const& file, detail::StoreRead const& read, detail::FileId const& id)
    {
        // Both hives are cleared before parsing, so keys and values that the file no longer holds
        // disappear.
        m_current_user = {};
        m_classes = {};
        parse(read.text);
        m_problem = read.refusal;
        m_loaded = true;
        // A read that opened nothing has a FileId whose exists is false; the earlier stat is kept
        // so that refresh() compares against a stable value.
        m_loaded_id = read.id.exists ? read.id : id;
        m_loaded_path = file;
    }

    void parse(std::string_view text)
    {
        bool first = true;
        Node* current = nullptr;
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
            // Accepts CRLF line endings.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (first) {
                // A wrong first line drops the whole text, so the store reads as empty.
                if (line != kHeader) return;
                first = false;
                continue;
            }
            // Blank lines and lines starting with ';' are skipped.
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                // A rejected section line sets current to null, so its value lines are dropped
                // until the next valid section.
                current = parse_section(line);
                continue;
            }
            // Value lines that come before any section have no key and are ignored.
            if (current) parse_value(*current, line);
        }
    }

    Node* parse_section(std::string_view line)
    {
        // Text after the last ']' is ignored. A line of just "[HKEY_CURRENT_USER]" gives an empty
        // path and maps to the hive root.
        std::size_t close = line.rfind(']');
        if (close == std::string_view::npos || close == 0) return nullptr;
        std::string_view path = line.substr(1, close - 1);
        std::size_t cut = path.find('\\');
        std::string_view root = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view {} : path.substr(cut + 1);
        Hive h;
        if (root == kCurrentUserName)
            h = Hive::CurrentUser;
        else if (root == kClassesName)
            h = Hive::Classes;
        else
            return nullptr;
        auto parts = split_path(path);
        if (!parts) return nullptr;
        // Creates the key even when no values follow, so empty keys written by serialise_node read
        // back.
        return &make(h, *parts);
    }

    static void parse_value(Node& node, std::string_view line)
    {
        std::string name;
        // '@' names the default value; a quoted empty name "" gives the same empty name.
        if (line[0] == '@') {
            line.remove_prefix(1);
        } else {
            auto quoted = take_quoted(line);
            if (!quoted) return;
            name = std::move(*quoted);
        }
        // '=' must follow the name directly; spaces around it make the line invalid.
        if (line.empty() || line[0] != '=') return;
        line.remove_prefix(1);
        Value value;
        value.name = std::move(name);
        constexpr std::string_view kDword = "dword:";
        if (line.starts_with(kDword)) {
            line.remove_prefix(kDword.size());
            // Accepts one to eight hex digits, so the result always fits in 32 bits. For example,
            // "dword:1f" gives 31.
            if (line.empty() || line.size() > 8) return;
            std::uint32_t v = 0;
            for (char c : line) {
                int d = hex_digit(c);
                if (d < 0) return;
                v = v * 16 + std::uint32_t(d);
            }
            value.type = REG_DWORD;
            value.data = dword_data(v);
        } else {
            auto text = take_quoted(line);
            // Anything after the closing quote rejects the line.
            if (!text || !line.empty()) return;
            value.type = REG_SZ;
            value.data = string_data(*text);
        }
        // When a name appears twice, the later line wins and the value keeps the position of the
        // first.
        if (Value* old = find_value(node, value.name))
            *old = std::move(value);
        else
            node.values.push_back(std::move(value));
    }

    std::string serialise()
    {
        std::string out(kHeader);
        out += '\n';
        // Hive roots are written first and bare, without a leading separator, matching how
        // parse_section splits off the root.
        serialise_node(out, std::string(kCurrentUserName), m_current_user, true);
        serialise_node(out, std::string(kClassesName), m_classes, true);
        return out;
    }

    static void serialise_node(std::string& out, std::string const& path, Node const& node, bool is_hive)
    {
        // A hive's own line is written only when it holds values; keys always get theirs, so
        // that empty keys survive.
        if (!is_hive || !node.values.empty()) out += "[" + path + "]\n";
        for (auto const& value : node.values) {
            if (value.name.empty())
                out += '@';
            else
                append_quoted(out, value.name);
            out += '=';
            // Any other type or size is written as a quoted string, so it reads back as REG_SZ.
            if (value.type == REG_DWORD && value.data.size() == 4) {
                std::uint32_t v = 0;
                std::memcpy(&v, value.data.data(), 4);
                char hex[16];
                // "dword:" plus 8 lower-case digits is 14 characters, which fits in hex[16].
                std::snprintf(hex, sizeof hex, "dword:%08x", v);
                out += hex;
            } else {
                std::string_view text(reinterpret_cast<char const*>(value.data.data()), value.data.size());
                // Drops the zero added by string_data; parse_value adds it back, so "ab" stays 3
                // bytes through a round trip.
                if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
                append_quoted(out, text);
            }
            out += '\n';
        }
        for (auto const& child : node.children)
            serialise_node(out, path + "\\" + child->name, *child, false);
    }

    // Empty means the per-user default path is used.
    std::string m_path_override;
    std::string m_loaded_path;
    // The file identity and path as last read or written, which refresh() compares against.
    detail::FileId m_loaded_id;
    bool m_loaded { false };
    bool m_in_memory { false };
    std::string m_problem;
    detail::LockWait m_lock_wait { kDefaultLockWait, kDefaultLockQueueWait };
    Node m_current_user;
    Node m_classes;
};

Store& store()
{
    // A function-local static is initialised once even when several threads call at the same time,
    // so there is one store per process.
    static Store s;
    return s;
}

} // namespace

std::string store_path()
{
    std::lock_guard lock(store().mutex);
    return store().path();
}

void set_store_path(std::string path)
{
    std::lock_guard lock(store().mutex);
    store().set_path(std::move(path));
}

void set_lock_wait(std::chrono::milliseconds stalled, std::chrono::milliseconds in_all)
{
    std::lock_guard lock(store().mutex);
    store().set_lock_wait({ stalled, in_all });
}

std::string store_problem()
{
    std::lock_guard lock(store().mutex);
    return store().problem();
}

void keep_store_in_memory()
{
    std::lock_guard lock(store().mutex);
    store().keep_in_memory();
}

// The name is checked before locking. The Key stores the canonical path, not a node, so later
// calls see keys deleted since it was opened.
std::optional<Key> Key::open(Hive hive, std::string_view path, Access access)
{
    auto parts = split_path(path);
    if (!parts) {
        base::set_last_error(base::ERROR_INVALID_NAME);
        return std::nullopt;
    }
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.refresh();
    if (!s.find(hive, *parts)) {
        base::set_last_error(base::ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return Key(hive, join_path(*parts), access);
}

std::optional<Key> Key::create(Hive hive, std::string_view path)
{
    auto parts = split_path(path);
    if (!parts) {
        base::set_last_error(base::ERROR_INVALID_NAME);
        return std::nullopt;
    }
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::optional<detail::StoreChange> change;
    ErrorCode error = s.begin_change(change);
    // The lock is taken and the file re-read even when the key exists. Only a new key is saved;
    // otherwise `change` releases the lock unwritten.
    if (error == base::ERROR_SUCCESS && !s.find(hive, *parts)) {
        s.make(hive, *parts);
        error = s.save(change);
    }
    if (error != base::ERROR_SUCCESS) {
        base::set_last_error(error);
        return std::nullopt;
    }
    return Key(hive, join_path(*parts), Access::ReadWrite);
}

QueryResult Key::query_value(std::string_view name, std::span<std::byte> buffer) const
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.refresh();
    // m_path came from join_path over parts that split_path accepted, so splitting it again yields
    // the same parts.
    Node* node = s.find(m_hive, *split_path(m_path));
    Value* value = node ? find_value(*node, name) : nullptr;
    // The default QueryResult carries ERROR_FILE_NOT_FOUND.
    if (!value) return {};
    // Size is that of the stored bytes. For example, the string "ab" reports 3, and a 2-byte
    // buffer gets ERROR_MORE_DATA with type and size still filled in.
    QueryResult result { base::ERROR_SUCCESS, value->type, static_cast<std::uint32_t>(value->data.size()) };
    if (value->data.size() > buffer.size())
        result.error = ERROR_MORE_DATA;
    else
        std::ranges::copy(value->data, buffer.begin());
    return result;
}

std::optional<std::uint32_t> Key::query_dword(std::string_view name) const
{
    std::byte data[4];
    // A value larger than 4 bytes fails with ERROR_MORE_DATA; a smaller one of another type fails
    // the type test.
    QueryResult result = query_value(name, data);
    if (result.error != base::ERROR_SUCCESS || result.type != REG_DWORD || result.size != 4)
        return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, data, 4);
    return v;
}

std::optional<std::string> Key::query_string(std::string_view name) const
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.refresh();
    // Reads the bytes directly rather than through query_value, so there is no buffer limit.
    Node* node = s.find(m_hive, *split_path(m_path));
    Value* value = node ? find_value(*node, name) : nullptr;
    if (!value || value->type != REG_SZ) return std::nullopt;
    std::string text(reinterpret_cast<char const*>(value->data.data()), value->data.size());
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

ErrorCode Key::set_value(std::string_view name, std::uint32_t type, std::span<std::byte const> data)
{
    // Checked before anything is locked or read.
    if (m_access != Access::ReadWrite) return base::ERROR_ACCESS_DENIED;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::optional<detail::StoreChange> change;
    if (ErrorCode error = s.begin_change(change); error != base::ERROR_SUCCESS) return error;
    Node* node = s.find(m_hive, *split_path(m_path));
    // Another process deleted the key after it was opened; `change` releases the lock without
    // writing.
    if (!node) return ERROR_KEY_DELETED;
    Value* value = find_value(*node, name);
    if (!value) {
        // A new value goes at the end, so value_names() lists values in the order they were
        // created; an existing value keeps its place and its stored spelling.
        node->values.push_back({ std::string(name), REG_NONE, {} });
        value = &node->values.back();
    }
    value->type = type;
    value->data.assign(data.begin(), data.end());
    return s.save(change);
}

ErrorCode Key::set_dword(std::string_view name, std::uint32_t value)
{
    return set_value(name, REG_DWORD, dword_data(value));
}

ErrorCode Key::set_string(std::string_view name, std::string_view text)
{
    return set_value(name, REG_SZ, string_data(text));
}

ErrorCode Key::delete_value(std::string_view name)
{
    if (m_access != Access::ReadWrite) return base::ERROR_ACCESS_DENIED;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::optional<detail::StoreChange> change;
    if (ErrorCode error = s.begin_change(change); error != base::ERROR_SUCCESS) return error;
    Node* node = s.find(m_hive, *split_path(m_path));
    if (!node) return ERROR_KEY_DELETED;
    auto it = std::ranges::find_if(node->values, [&](Value const& v) { return same_name(v.name, name); });
    if (it == node->values.end()) return base::ERROR_FILE_NOT_FOUND;
    node->values.erase(it);
    return s.save(change);
}

std::vector<std::string> Key::sub_key_names() const
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.refresh();
    std::vector<std::string> names;
    // A key that no longer exists yields an empty list, not an error.
    if (Node* node = s.find(m_hive, *split_path(m_path)))
        for (auto const& child : node->children)
            names.push_back(child->name);
    return names;
}

std::vector<std::string> Key::value_names() const
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.refresh();
    std::vector<std::string> names;
    if (Node* node = s.find(m_hive, *split_path(m_path)))
        for (auto const& value : node->values)
            names.push_back(value.name);
    return names;
}

ErrorCode delete_key_tree(Hive hive, std::string_view path)
{
    auto parts = split_path(path);
    if (!parts) return base::ERROR_INVALID_NAME;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::optional<detail::StoreChange> change;
    if (ErrorCode error = s.begin_change(change); error != base::ERROR_SUCCESS) return error;
    if (parts->empty()) {
        // An empty path resets the hive and saves, even when the hive was already empty.
        s.hive(hive) = {};
        return s.save(change);
    }
    auto leaf = parts->back();
    parts->pop_back();
    Node* parent = s.find(hive, *parts);
    if (!parent) return base::ERROR_FILE_NOT_FOUND;
    auto it = std::ranges::find_if(parent->children, [&](auto const& c) { return same_name(c->name, leaf); });
    if (it == parent->children.end()) return base::ERROR_FILE_NOT_FOUND;
    // Erasing the unique_ptr destroys the whole subtree.
    parent->children.erase(it);
    return s.save(change);
}

} // namespace platform::registry
