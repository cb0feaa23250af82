#pragma once

#include "foundation/codecs/tile_decoder.h"
#include "foundation/strings/cn_string.h"
#include "loader/krbkalod.h"

#include <atomic>
#include <cstdint>

class CImageReader;
class SessionUrlReader;

// A mesh reader of one CImageReader, which it keeps alive through a reference. It fetches
// one mesh at a time through the reader's session, outside the reader's lock, so several
// mesh readers of one reader fetch in parallel. One thread at a time per mesh reader.
class CMeshReader final : public krbkalod::MeshReader {
public:
    // A new mesh reader with a count of 0, its decoder set up for the image; throws
    // std::bad_alloc.
    static CMeshReader* create(
        CImageReader& reader, TileGuid const& guid, bool no_guid, std::uint32_t storage_mode);

    std::uint32_t add_ref() override;
    std::uint32_t release() override;
    krbkalod::Result reserved_query(
        std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t* out, void* record16) override;
    krbkalod::Result reserved_probe(
        std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t* out) override;
    krbkalod::Result reserved_wait(std::uint32_t value) override;
    krbkalod::Result get_mesh_info(krbkalod::MeshInfo* out) override;
    krbkalod::Result read_mesh(
        std::uint32_t level, std::uint32_t column, std::uint32_t row, void* bits) override;
    krbkalod::Result read_mesh_data(std::uint32_t level, std::uint32_t column, std::uint32_t row,
        void* buffer, std::uint32_t* size) override;
    void destroy(std::uint32_t flags) override;

private:
    explicit CMeshReader(CImageReader& reader);
    ~CMeshReader();
    // The mesh info and the mesh's path, under the reader's lock.
    krbkalod::Result locate(std::uint32_t level, std::uint32_t column, std::uint32_t row,
        krbkalod::MeshInfo& info, CnString& path);

    // locate(), then opens the mesh file into `stream` with `flags`; a failure's result.
    krbkalod::Result open_mesh(std::uint32_t level, std::uint32_t column, std::uint32_t row,
        std::uint32_t flags, krbkalod::MeshInfo& info, SessionUrlReader& stream);

    std::atomic<std::uint32_t> m_references { 0 };
    CImageReader& m_reader;
    TileDecoder m_decoder;
};
