#pragma once

#include "foundation/streams/inet_session.h"
#include "foundation/values/xn_value_type.h"
#include "loader/image_location.h"
#include "loader/krbkalod.h"
#include "platform/base/critical_section.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The library's image reader: opens a tiled image's header through its own internet session
// (agent "KRBKaLod") and answers its level table, mesh geometry and image info. Made only
// through krbkalod::ImageReader::create_instance; counted. Calls are serialised by one
// recursive lock, which the mesh readers also take around their path step; close() cancels
// the session before it takes the lock, so transfers in flight on other threads end at once,
// and an open() in progress ends as cancelled (kCancelled), however early the close came. A
// close before an open starts is forgotten: the open that follows works.
class CImageReader final : public krbkalod::ImageReader {
public:
    // A new closed reader with a count of 0; throws std::bad_alloc.
    static CImageReader* create();

    std::uint32_t add_ref() override;
    std::uint32_t release() override;
    krbkalod::Result reserved_info(std::uint32_t index, void* record16) override;
    krbkalod::Result reserved_version(std::uint32_t* out) override;
    krbkalod::Result reserved_reset() override;
    krbkalod::Result reserved_option(std::uint32_t value) override;
    krbkalod::Result open(char const* location) override;
    krbkalod::Result close() override;
    krbkalod::Result get_level_count(std::uint32_t* count) override;
    krbkalod::Result get_level_info(std::uint32_t level, krbkalod::LevelInfo* out) override;
    krbkalod::Result get_mesh_info(krbkalod::MeshInfo* out) override;
    krbkalod::Result create_mesh_reader(krbkalod::MeshReader** out) override;
    krbkalod::Result get_image_info(krbkalod::ImageInfo* out) override;
    void destroy(std::uint32_t flags) override;

    // The path of one mesh in the form the header was found in. kCancelled once the session
    // is closed; kNotOpen; kOutOfRange for a level, column or row outside the image (or a
    // column or row above 0xFFFF, which mesh paths cannot tell apart); kError for an empty
    // path. Callers hold lock() around it.
    krbkalod::Result get_mesh_path(
        std::uint32_t level, std::uint32_t column, std::uint32_t row, CnString& path);

    // Cancels the reader for good, from any thread: its session is closed now, and an open()
    // that runs or comes later ends as cancelled (kCancelled), so that a cancel given before
    // the session opens is not forgotten when it opens.
    void cancel();

    platform::base::CriticalSection& lock() { return m_lock; }
    InetSession& session() { return m_session; }
    // The open image's location (the form its header was found in selected).
    CImageLocation const& location() const { return m_location; }
    bool is_open() const { return m_level_count.load() != 0; }

private:
    CImageReader() = default;
    ~CImageReader();
    void free_levels();

    std::atomic<std::uint32_t> m_references { 0 };
    platform::base::CriticalSection m_lock;
    InetSession m_session;
    CImageLocation m_location;
    std::atomic<bool> m_cancelled { false };
    std::atomic<std::uint32_t> m_closes { 0 }; // close() calls so far: an open in progress
                                               // ends when it sees the count move
    std::atomic<std::uint32_t> m_level_count { 0 };
    std::vector<krbkalod::LevelInfo> m_levels;
    krbkalod::MeshInfo m_mesh_info {};
    XnGuid m_guid {};
    bool m_no_guid { false };
    std::uint32_t m_storage_mode { 2 };
};
