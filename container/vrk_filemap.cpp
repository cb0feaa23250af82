#include "container/vrk_filemap.h"

#include "container/vrk_file.h"

#include <algorithm>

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

VRK_FILE* VRK_FILEMAP::find(std::string_view name) const
{
    if (m_buckets.empty()) return nullptr;
    for (auto const& file : m_buckets[bucket_of(name)]) {
        if (file->name() == name) return file.get();
    }
    return nullptr;
}

VRK_FILE* VRK_FILEMAP::insert(std::unique_ptr<VRK_FILE> file)
{
    if (m_buckets.empty()) m_buckets.resize(kBuckets);
    auto& bucket = m_buckets[bucket_of(file->name())];
    bucket.push_back(std::move(file));
    ++m_count;
    return bucket.back().get();
}

void VRK_FILEMAP::erase(VRK_FILE* file)
{
    if (m_buckets.empty() || !file) return;
    auto& bucket = m_buckets[bucket_of(file->name())];
    auto it = std::find_if(bucket.begin(), bucket.end(), [&](auto const& p) { return p.get() == file; });
    if (it == bucket.end()) return;
    // Taken out first, so that the file's destructor runs with the map consistent.
    std::unique_ptr<VRK_FILE> doomed = std::move(*it);
    bucket.erase(it);
    --m_count;
}

void VRK_FILEMAP::clear()
{
    // Moved out first: destructors must not see a half-cleared map.
    auto buckets = std::move(m_buckets);
    m_buckets.clear();
    m_count = 0;
    buckets.clear();
}
