#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class VRK_FILE;

// The open-file map of a container: name -> inner file, for every inner file of the current
// transaction. 509 buckets, each a list in insertion order; the map owns the objects.
// Visiting goes bucket by bucket, which fixes the order in which a commit writes new files.
// Used under the container's lock.
class VRK_FILEMAP {
public:
    static constexpr std::uint32_t kBuckets = 509;

    // The bucket of `name`: the sum over the characters counted from the last one, each as
    // a signed byte times 101, 103, 107, 1 in turn, as a 32-bit unsigned number, mod 509.
    static std::uint32_t bucket_of(std::string_view name);

    VRK_FILEMAP() = default;
    VRK_FILEMAP(VRK_FILEMAP const&) = delete;
    VRK_FILEMAP& operator=(VRK_FILEMAP const&) = delete;
    ~VRK_FILEMAP();

    // The file under `name` (compared byte for byte), or nullptr.
    VRK_FILE* find(std::string_view name) const;
    // Adds `file` under its name. Requires: no file of that name is in the map.
    VRK_FILE* insert(std::unique_ptr<VRK_FILE> file);
    // Removes and destroys `file`.
    void erase(VRK_FILE* file);
    // Destroys every file and empties the map.
    void clear();
    std::size_t size() const { return m_count; }

    // Calls fn(VRK_FILE&) for every file, bucket by bucket, each bucket in insertion order.
    // `fn` must not add or remove files.
    template<typename Fn>
    void for_each(Fn&& fn) const
    {
        for (auto const& bucket : m_buckets)
            for (auto const& file : bucket)
                fn(*file);
    }

private:
    std::vector<std::vector<std::unique_ptr<VRK_FILE>>> m_buckets; // allocated on first insert
    std::size_t m_count { 0 };
};
