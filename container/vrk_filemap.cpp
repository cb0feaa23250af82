/*
 * Holds the container's open-file map: a name goes into one of 509 buckets by a weighted character
 * sum, and its slot also keeps a full string hash, so a search compares names only when the hashes
 * agree. Slots own their files through unique_ptr. erase() and clear() detach a file from the map
 * before destroying it, so its destructor runs against a consistent map. Visits and clearing run a
 * prefetcher a few files ahead.
 */
#include "container/vrk_filemap.h"

#include "container/vrk_file.h"

#include <algorithm>
#include <functional>

// Worked example, "ab": 'b' (98) times 101 is 9898, and 'a' (97) times 103 is 9991. The sum is
// 19889, and 19889 mod 509 is 38. Bytes above 127 count as negative and wrap the unsigned sum.
std::uint32_t VRK_FILEMAP::bucket_of(std::string_view name)
{
    static constexpr std::uint32_t kFactors[4] = { 101, 103, 107, 1 };
    std::uint32_t sum = 0;
    std::size_t const length = name.size();
    for (std::size_t i = 0; i < length; ++i) {
        auto const c = static_cast<std::int32_t>(static_cast<signed char>(name[length - 1 - i]));
        sum += static_cast<std::uint32_t>(c) * kFactors[i % 4];
    }
    return sum % kBuckets;
}

VRK_FILEMAP::~VRK_FILEMAP()
{
    clear();
}

std::size_t VRK_FILEMAP::hash_of(std::string_view name)
{
    return std::hash<std::string_view> {}(name);
}

VRK_FILEMAP::Place VRK_FILEMAP::place_of(std::string_view name)
{
    return { hash_of(name), bucket_of(name) };
}

VRK_FILE* VRK_FILEMAP::find(std::string_view name, Place const& place) const
{
    // A map that has never had an insert has no buckets yet.
    if (m_buckets.empty()) return nullptr;
    for (auto const& slot : m_buckets[place.bucket]) {
        // The cheap hash compare comes first; the name compare only settles a match.
        if (slot.hash == place.hash && slot.file->name() == name) return slot.file.get();
    }
    return nullptr;
}

VRK_FILE* VRK_FILEMAP::insert(std::unique_ptr<VRK_FILE> file)
{
    Place const place = place_of(file->name());
    return insert(std::move(file), place);
}

VRK_FILE* VRK_FILEMAP::insert(std::unique_ptr<VRK_FILE> file, Place const& place)
{
    // Buckets are allocated lazily, on the first insert.
    if (m_buckets.empty()) m_buckets.resize(kBuckets);
    auto& bucket = m_buckets[place.bucket];
    // There is no duplicate check: a second file with the same name would stay hidden behind the
    // first.
    bucket.push_back({ place.hash, std::move(file) });
    ++m_count;
    return bucket.back().file.get();
}

void VRK_FILEMAP::erase(VRK_FILE* file)
{
    if (m_buckets.empty() || !file) return;
    // The bucket is worked out again from the file's name, not looked up.
    auto& bucket = m_buckets[bucket_of(file->name())];
    auto it = std::find_if(
        bucket.begin(), bucket.end(), [&](Slot const& slot) { return slot.file.get() == file; });
    // A file not in the map is left alone and not destroyed.
    if (it == bucket.end()) return;
    // Taken out first, so that the file's destructor runs with the map consistent.
    std::unique_ptr<VRK_FILE> doomed = std::move(it->file);
    bucket.erase(it);
    --m_count;
}

void VRK_FILEMAP::Ahead::fetch(VRK_FILE const* file)
{
    // The object's first lines: its state, entry, name and content.
    auto const* bytes = reinterpret_cast<char const*>(file);
    for (std::size_t line = 0; line < sizeof(VRK_FILE); line += 64)
        __builtin_prefetch(bytes + line);
}

void VRK_FILEMAP::clear()
{
    // Moved out first: destructors must not see a half-cleared map.
    auto buckets = std::move(m_buckets);
    m_buckets.clear();
    m_count = 0;
    // The prefetcher walks the moved-out local buckets, because m_buckets is already empty.
    Ahead ahead(buckets);
    for (auto& bucket : buckets) {
        for (auto& slot : bucket) {
            ahead.step();
            slot.file.reset();
        }
    }
    buckets.clear();
}
