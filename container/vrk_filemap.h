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

    // Where a name lies in the map: its bucket and the hash its slot keeps. Worked out
    // once, it serves a search and the insertion that follows it.
    struct Place {
        std::size_t hash;
        std::uint32_t bucket;
    };
    static Place place_of(std::string_view name);

    // The file under `name` (compared byte for byte), or nullptr.
    VRK_FILE* find(std::string_view name) const { return find(name, place_of(name)); }
    VRK_FILE* find(std::string_view name, Place const& place) const;
    // Adds `file` under its name. Requires: no file of that name is in the map.
    VRK_FILE* insert(std::unique_ptr<VRK_FILE> file);
    // The same, with the place of the file's name.
    VRK_FILE* insert(std::unique_ptr<VRK_FILE> file, Place const& place);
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
        Ahead ahead(m_buckets);
        for (auto const& bucket : m_buckets) {
            for (auto const& slot : bucket) {
                ahead.step();
                fn(*slot.file);
            }
        }
    }

private:
    // A file with a hash of its name, so that a search compares names only when the hashes
    // agree and does not visit the other files of the bucket.
    struct Slot {
        std::size_t hash;
        std::unique_ptr<VRK_FILE> file;
    };
    static std::size_t hash_of(std::string_view name);

    // Walks the files a few places ahead of a visit in map order and fetches each one's
    // object into the cache: the objects lie far apart (each beside its content), so a visit
    // of many files would otherwise wait for memory at every one.
    class Ahead {
    public:
        explicit Ahead(std::vector<std::vector<Slot>> const& buckets)
            : m_buckets(buckets)
        {
            for (int i = 0; i < kDistance; ++i)
                step();
        }
        void step()
        {
            while (m_bucket < m_buckets.size() && m_index >= m_buckets[m_bucket].size()) {
                ++m_bucket;
                m_index = 0;
            }
            if (m_bucket == m_buckets.size()) return;
            fetch(m_buckets[m_bucket][m_index++].file.get());
        }

    private:
        static constexpr int kDistance = 4;
        static void fetch(VRK_FILE const* file);
        std::vector<std::vector<Slot>> const& m_buckets;
        std::size_t m_bucket { 0 };
        std::size_t m_index { 0 };
    };

    std::vector<std::vector<Slot>> m_buckets; // allocated on first insert
    std::size_t m_count { 0 };
};
