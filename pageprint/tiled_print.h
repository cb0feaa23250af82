#pragma once

#include "loader/krbkalod.h"
#include "pageprint/job_manager.h"
#include "platform/print/printer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelvopp {

class CKelvoPPCtrl;

// Bounds of what one page takes. More levels than a header may describe; a mesh side beyond
// what the viewer shows; more meshes, or more of their pixels, than a page needs from any
// sound pyramid (the pixels: 64 times the page's).
inline constexpr std::uint32_t kMaxPrintLevels = 64;
inline constexpr std::uint32_t kMaxMeshSide = 4096;
inline constexpr std::uint32_t kMaxGridSide = 0x10000; // columns or rows a mesh reader reads
inline constexpr std::uint64_t kMaxPrintTiles = 65536;
inline constexpr std::uint64_t kMaxPixelsPerPagePixel = 64;
// The bytes of read meshes the fetchers may hold ahead of the drawing.
inline constexpr std::uint64_t kReadAheadBytes = 32u << 20;

// The level the tiled print uses: the one before the first level larger than the page in both
// directions, else the last one.
std::size_t ChooseLevel(
    std::vector<krbkalod::LevelInfo> const& levels, std::uint32_t page_width, std::uint32_t page_height);

// Where the meshes of a level land on the page.
class TileGeometry {
public:
    TileGeometry(double scale, double ratio, std::uint32_t mesh_width, std::uint32_t mesh_height);
    int x_edge(std::uint32_t column) const;
    int y_edge(std::uint32_t row) const;
    // The meshes of `count` (column or row indices) that cover at least one device pixel of
    // [0, extent) once moved left or up by `shift`, in order.
    std::vector<std::uint32_t> visible_columns(std::uint32_t count, int shift, int extent) const;
    std::vector<std::uint32_t> visible_rows(std::uint32_t count, int extent) const;

private:
    double m_scale;
    double m_ratio;
    std::uint32_t m_mesh_width;
    std::uint32_t m_mesh_height;
};

// How often the print closes the readers of fetchers that have not yet ended after their stop:
// a close that lands just before a fetcher's open begins is not seen by that open, the next
// one ends it.
inline constexpr std::chrono::milliseconds kFetcherReclosePeriod { 20 };

// For tests: called by each fetcher after its last look at its stop request and right before
// its reader opens, with a test that answers true once a stop has closed its reader. Answers
// the hook it replaces; an empty function removes it.
using FetcherOpenHook = std::function<void(std::function<bool()> const& closed)>;
FetcherOpenHook set_fetcher_open_hook(FetcherOpenHook hook);
// Fetchers whose run has begun and not yet returned, in the whole process.
std::size_t tile_fetchers_running();

// Draws every mesh of the chosen level, in order, as the four fetchers deliver them.
class CPrintJob final : public CJob {
public:
    struct Record {
        std::atomic<std::int32_t>* percent;
        std::atomic<bool> const* cancel;
        std::atomic<bool>* failed;
        std::atomic<std::uint64_t>* failed_tiles; // meshes drawn white
        std::uint32_t level;
        std::vector<std::uint32_t> rows; // the meshes the page shows, in drawing order
        std::vector<std::uint32_t> columns;
        double scale; // device pixels per level pixel across
        double ratio; // scale / device pixels per level pixel down
        // The page part the level covers (at least one device pixel each way), and how far the
        // level moves left for the right half.
        int clip_width;
        int clip_height;
        int shift;
        krbkalod::MeshInfo mesh;
        CKelvoPPCtrl* control;
        std::int32_t mode;
        std::string url; // the workers' copy
        platform::print::PrinterDC* printer;
    };
    explicit CPrintJob(Record record);
    void run() override;

protected:
    // Stops the fetchers too, so that a read in flight ends at once.
    void on_stop() override;

private:
    Record m_record;
    std::mutex m_workers_mutex;
    CJobManager* m_workers { nullptr };
};

} // namespace kelvopp
