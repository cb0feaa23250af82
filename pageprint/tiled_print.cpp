// The tiled print: the largest pyramid level that fits the page, fetched mesh by mesh through
// the image loader by four workers and stretched onto the page by the print job.
#include "pageprint/tiled_print.h"

#include "loader/krbkalod.h"
#include "loader/mesh_retry.h"
#include "pageprint/kelvopp_ctrl.h"
#include "platform/gdi/blit.h"
#include "platform/ui/timer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvopp {

namespace gdi = platform::gdi;
namespace print = platform::print;

namespace {

constexpr std::uintptr_t kTiledTimer = 100;
constexpr int kWorkers = 4;

// One row of 24-bit pixels (blue, green, red) as 32-bit ones.
void bgr_to_xrgb(std::byte const* in, std::byte* out, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = std::byte { 0 };
    }
}

template<typename T>
struct LoaderRelease {
    void operator()(T* p) const { p->release(); }
};
template<typename T>
using LoaderPtr = std::unique_ptr<T, LoaderRelease<T>>;

LoaderPtr<krbkalod::ImageReader> open_reader(std::string const& url)
{
    krbkalod::ImageReader* raw = nullptr;
    if (krbkalod::ImageReader::create_instance(raw) != krbkalod::kOk || !raw) return nullptr;
    LoaderPtr<krbkalod::ImageReader> reader(raw);
    if (reader->open(url.c_str()) != krbkalod::kOk) return nullptr;
    return reader;
}

} // namespace

std::size_t ChooseLevel(
    std::vector<krbkalod::LevelInfo> const& levels, std::uint32_t page_width, std::uint32_t page_height)
{
    std::size_t chosen = levels.size() - 1;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i].width > page_width && levels[i].height > page_height) {
            chosen = i == 0 ? 0 : i - 1;
            break;
        }
    }
    return chosen;
}

TileGeometry::TileGeometry(double scale, double ratio, std::uint32_t mesh_width, std::uint32_t mesh_height)
    : m_scale(scale)
    , m_ratio(ratio)
    , m_mesh_width(mesh_width)
    , m_mesh_height(mesh_height)
{ }

namespace {

// A device coordinate, kept inside int's range whatever a header's numbers make of it.
int device_edge(double value)
{
    return static_cast<int>(std::clamp(value, -2.0e9, 2.0e9));
}

template<typename Edge>
std::vector<std::uint32_t> visible(std::uint32_t count, int shift, int extent, Edge const& edge)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        int const a = std::max(edge(i) - shift, 0);
        int const b = std::min(edge(i + 1) - shift, extent);
        if (a < b) out.push_back(i);
    }
    return out;
}

} // namespace

int TileGeometry::x_edge(std::uint32_t column) const
{
    return device_edge(column * m_scale * m_mesh_width);
}

int TileGeometry::y_edge(std::uint32_t row) const
{
    // Each edge from its own index, after the vertical correction: adjacent rows meet exactly.
    return device_edge(row * m_scale * m_mesh_height / m_ratio);
}

std::vector<std::uint32_t> TileGeometry::visible_columns(std::uint32_t count, int shift, int extent) const
{
    return visible(count, shift, extent, [this](std::uint32_t i) { return x_edge(i); });
}

std::vector<std::uint32_t> TileGeometry::visible_rows(std::uint32_t count, int extent) const
{
    return visible(count, 0, extent, [this](std::uint32_t i) { return y_edge(i); });
}

namespace {

std::mutex g_open_hook_mutex;
FetcherOpenHook g_open_hook;
std::atomic<std::size_t> g_fetchers_running { 0 };

FetcherOpenHook open_hook()
{
    std::lock_guard lock(g_open_hook_mutex);
    return g_open_hook;
}

} // namespace

FetcherOpenHook set_fetcher_open_hook(FetcherOpenHook hook)
{
    std::lock_guard lock(g_open_hook_mutex);
    std::swap(g_open_hook, hook);
    return hook;
}

std::size_t tile_fetchers_running()
{
    return g_fetchers_running.load();
}

// One of the four fetchers: its own reader, claiming requests in list order. Stopping it
// closes its reader, which ends a transfer in flight at once. A stop that closes the reader
// after the last look at the stop but before the open notes it is missed by that open: the
// print keeps closing the readers of its fetchers until they have ended.
class CTileFetchWorker final : public CJob {
public:
    CTileFetchWorker(CKelvoPPCtrl& control, std::string url)
        : m_control(control)
        , m_url(std::move(url))
    { }
    ~CTileFetchWorker() override { release(); }
    void run() override
    {
        g_fetchers_running.fetch_add(1);
        fetch();
        release();
        g_fetchers_running.fetch_sub(1);
    }
    std::atomic<bool> error { false };

protected:
    void on_stop() override
    {
        std::lock_guard lock(m_mutex);
        if (m_reader) {
            m_reader->close();
            m_closed = true;
        }
    }

private:
    void fetch()
    {
        {
            std::lock_guard lock(m_mutex);
            krbkalod::ImageReader* raw = nullptr;
            if (!stop_requested() && krbkalod::ImageReader::create_instance(raw) == krbkalod::kOk && raw)
                m_reader.reset(raw);
        }
        // A stop from here on closes the published reader, and the loader ends an open in
        // progress when it is closed; a stop that lands before the open starts is seen here.
        if (stop_requested()) return;
        if (auto const hook = open_hook()) hook([this] { return m_closed.load(); });
        auto const opened = m_reader ? m_reader->open(m_url.c_str()) : krbkalod::kError;
        if (stop_requested()) return;
        krbkalod::MeshInfo info {};
        krbkalod::MeshReader* raw = nullptr;
        if (opened != krbkalod::kOk || m_reader->get_mesh_info(&info) != krbkalod::kOk
            || m_reader->create_mesh_reader(&raw) != krbkalod::kOk || !raw) {
            error = true;
            return;
        }
        LoaderPtr<krbkalod::MeshReader> meshes(raw);
        while (!stop_requested()) {
            std::shared_ptr<TileRequest> request;
            auto const claim = m_control.ClaimTileRequest(request);
            if (claim == ClaimResult::NoneLeft) break;
            if (claim == ClaimResult::Later) {
                wait_for_stop(std::chrono::milliseconds(5));
                continue;
            }
            auto buffer = std::make_shared<std::vector<std::byte>>(info.mesh_bytes);
            // A fault that passes (a body cut short, a 503) heals: the mesh is read again after
            // a pause, during which the other fetchers go on. A stop ends the pause.
            auto const read = krbkalod::read_mesh_healing(
                [&] {
                    return meshes->read_mesh(request->level, request->column, request->row, buffer->data());
                },
                [this](std::chrono::milliseconds pause) { return !wait_for_stop(pause); });
            if (read != krbkalod::kOk) {
                error = true;
                buffer.reset();
            }
            m_control.CompleteTileRequest(*request, std::move(buffer));
            if (read == krbkalod::kTimedOut) {
                m_control.NoteTileTimedOut();
                break;
            }
        }
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_reader.reset();
    }

    CKelvoPPCtrl& m_control;
    std::string m_url;
    std::mutex m_mutex; // guards m_reader's existence against a stop from another thread
    LoaderPtr<krbkalod::ImageReader> m_reader;
    std::atomic<bool> m_closed { false }; // a stop has closed m_reader
};

CPrintJob::CPrintJob(Record record)
    : m_record(std::move(record))
{ }

void CPrintJob::on_stop()
{
    std::lock_guard lock(m_workers_mutex);
    if (m_workers) m_workers->signal_all();
}

void CPrintJob::run()
{
    auto& r = m_record;
    CJobManager workers;
    {
        std::lock_guard lock(m_workers_mutex);
        m_workers = &workers;
    }
    if (stop_requested()) workers.signal_all();
    std::vector<int> ids;
    for (int i = 0; i < kWorkers; ++i)
        ids.push_back(workers.create<CTileFetchWorker>(true, *r.control, r.url));
    auto& dc = r.printer->dc();
    TileGeometry const geometry(r.scale, r.ratio, r.mesh.mesh_width, r.mesh.mesh_height);
    gdi::Region const clip(gdi::Rect { 0, 0, r.clip_width, r.clip_height });
    dc.select_clip_region(&clip);

    auto memory = gdi::DeviceContext::create_memory();
    // The mesh in the page's own layout (32-bit), so that stretching it onto the page copies
    // pixels rather than converting each one.
    auto bitmap = gdi::Bitmap::create_section(
        int(r.mesh.mesh_width), int(r.mesh.mesh_height), 32, gdi::Orientation::TopDown);
    bool ok = bitmap && memory->select(bitmap);
    std::uint64_t const total = std::uint64_t(r.rows.size()) * r.columns.size();
    std::uint64_t drawn = 0;
    auto const stopped = [&] { return r.cancel->load() || stop_requested() || r.control->TileTimedOut(); };
    for (std::size_t row = 0; ok && row < r.rows.size() && !stopped(); ++row) {
        for (std::size_t column = 0; ok && column < r.columns.size() && !stopped(); ++column) {
            std::uint32_t const n = r.rows[row], m = r.columns[column];
            std::shared_ptr<std::vector<std::byte>> mesh;
            TileState state;
            while ((state = r.control->FetchTile(m, n, r.level, mesh)) == TileState::Pending) {
                if (stopped()) break;
                // No fetcher left: the mesh will never come.
                bool any = false;
                for (int id : ids)
                    any = any || workers.is_running(id);
                if (!any) {
                    // The last fetcher may have finished it since the look-up above: what
                    // this look-up finds is final (a second one would find it taken).
                    state = r.control->FetchTile(m, n, r.level, mesh);
                    if (state == TileState::Pending) state = TileState::Missing;
                    break;
                }
                wait_for_stop(std::chrono::milliseconds(5));
            }
            if (state == TileState::Pending) break; // cancelled or stopped
            if (state == TileState::Missing) {
                ok = false;
                break;
            }
            std::size_t const row_bytes = bitmap->stride();
            if (state == TileState::Failed || !mesh) {
                // A mesh that cannot be read prints white.
                r.failed_tiles->fetch_add(1);
                for (std::uint32_t y = 0; y < r.mesh.mesh_height; ++y)
                    std::memset(bitmap->row(int(y)), 0xFF, row_bytes);
            } else {
                std::size_t const pixels = r.mesh.mesh_width;
                for (std::uint32_t y = 0; y < r.mesh.mesh_height; ++y) {
                    std::size_t const at = std::size_t(y) * r.mesh.row_bytes;
                    if (at + pixels * 3 > mesh->size()) break;
                    bgr_to_xrgb(mesh->data() + at, bitmap->row(int(y)), pixels);
                }
            }
            mesh.reset();
            int const x0 = geometry.x_edge(m), x1 = geometry.x_edge(m + 1);
            int const y0 = geometry.y_edge(n), y1 = geometry.y_edge(n + 1);
            gdi::stretch_blt(dc, x0 - r.shift, y0, x1 - x0, y1 - y0, memory.get(), 0, 0,
                int(r.mesh.mesh_width), int(r.mesh.mesh_height), gdi::SRCCOPY);
            r.percent->store(static_cast<std::int32_t>(drawn * 100 / total));
            ++drawn;
        }
    }
    dc.select_clip_region(nullptr);
    {
        std::lock_guard lock(m_workers_mutex);
        m_workers = nullptr;
    }
    // Stop the fetchers and close their readers again until every one has ended.
    workers.signal_all();
    while (!workers.wait_all(kFetcherReclosePeriod))
        workers.signal_all();
    if (!ok || r.control->TileTimedOut()) r.failed->store(true);
}

namespace {

std::uint64_t request_key(std::uint32_t column, std::uint32_t row, std::uint32_t level)
{
    // Columns and rows of a mesh reader are 16-bit; levels fewer than 2^16.
    return (std::uint64_t(level & 0xFFFF) << 32) | (std::uint64_t(row & 0xFFFF) << 16) | (column & 0xFFFF);
}

} // namespace

void CKelvoPPCtrl::QueueTileRequest(std::uint32_t column, std::uint32_t row, std::uint32_t level)
{
    auto request = std::make_shared<TileRequest>();
    request->level = level;
    request->column = column;
    request->row = row;
    std::lock_guard lock(m_lock);
    m_request_places.emplace(request_key(column, row, level), m_requests.size());
    m_requests.push_back(std::move(request));
}

TileState CKelvoPPCtrl::FetchTile(std::uint32_t column, std::uint32_t row, std::uint32_t level,
    std::shared_ptr<std::vector<std::byte>>& out)
{
    std::lock_guard lock(m_lock);
    auto const place = m_request_places.find(request_key(column, row, level));
    if (place == m_request_places.end()) return TileState::Missing;
    auto const& r = *m_requests[place->second];
    if (r.column != column || r.row != row || r.level != level) return TileState::Missing;
    if (!r.done) return TileState::Pending;
    m_fetched = std::max(m_fetched, place->second + 1);
    if (r.failed) return TileState::Failed;
    out = std::move(m_requests[place->second]->mesh);
    return out ? TileState::Ready : TileState::Missing;
}

ClaimResult CKelvoPPCtrl::ClaimTileRequest(std::shared_ptr<TileRequest>& out)
{
    std::lock_guard lock(m_lock);
    if (m_next_claim >= m_requests.size()) return ClaimResult::NoneLeft;
    if (m_next_claim - std::min(m_next_claim, m_fetched) >= m_read_ahead) return ClaimResult::Later;
    out = m_requests[m_next_claim++];
    out->claimed = true;
    return ClaimResult::Claimed;
}

void CKelvoPPCtrl::CompleteTileRequest(TileRequest& request, std::shared_ptr<std::vector<std::byte>> mesh)
{
    std::lock_guard lock(m_lock);
    request.failed = mesh == nullptr;
    request.mesh = std::move(mesh);
    request.done = true;
}

void CKelvoPPCtrl::ClearTileRequests()
{
    std::lock_guard lock(m_lock);
    m_requests.clear();
    m_request_places.clear();
    m_next_claim = 0;
    m_fetched = 0;
}

TiledPrintReport CKelvoPPCtrl::tiled_print_report() const
{
    std::lock_guard lock(m_lock);
    TiledPrintReport report = m_report;
    report.failed_tiles = m_failed_tiles.load();
    report.tile_timed_out = m_tile_timed_out.load();
    return report;
}

void CKelvoPPCtrl::StartTiledPrint()
{
    {
        std::lock_guard lock(m_lock);
        m_report = {};
    }
    m_failed_tiles = 0;
    m_tile_timed_out = false;
    std::vector<krbkalod::LevelInfo> levels;
    krbkalod::MeshInfo mesh {};
    {
        auto reader = open_reader(m_url);
        std::uint32_t count = 0;
        if (!reader || reader->get_level_count(&count) != krbkalod::kOk || count == 0) return set_done();
        if (count > kMaxPrintLevels) {
            std::lock_guard lock(m_lock);
            m_report.levels = count;
            m_report.too_many_levels = true;
            return set_done();
        }
        levels.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            if (reader->get_level_info(i, &levels[i]) != krbkalod::kOk) return set_done();
        if (reader->get_mesh_info(&mesh) != krbkalod::kOk || mesh.mesh_width == 0 || mesh.mesh_height == 0
            || mesh.row_bytes < mesh.mesh_width * 3
            || mesh.mesh_bytes < std::uint64_t(mesh.row_bytes) * mesh.mesh_height)
            return set_done();
    }
    bool const half = m_mode == 1 || m_mode == 2;
    auto const& last = levels.back();
    std::uint32_t const last_width = half ? last.width / 2 : last.width;
    auto printer = SetUpPrinter(
        window(), last.height < last_width ? print::DMORIENT_LANDSCAPE : print::DMORIENT_PORTRAIT);
    if (!printer) return set_done();
    double ratio = double(printer->device_caps(gdi::LOGPIXELSX)) / printer->device_caps(gdi::LOGPIXELSY);
    auto const horz = static_cast<std::uint32_t>(printer->device_caps(gdi::HORZRES));
    auto const vert = static_cast<std::uint32_t>(printer->device_caps(gdi::VERTRES));
    std::size_t const level = ChooseLevel(levels, horz, vert);
    auto const& info = levels[level];
    {
        std::lock_guard lock(m_lock);
        m_report.levels = std::uint32_t(levels.size());
        m_report.level_width = info.width;
        m_report.level_height = info.height;
    }
    if (info.width == 0 || info.height == 0) return set_done();
    double scale
        = std::min(half ? horz / (info.width * 0.5) : double(horz) / info.width, ratio * vert / info.height);
    // A level thinner than a device pixel one way still covers one: that way its scale grows to
    // one device pixel for the whole (half) level, the other way's stays.
    if (double const across = half ? info.width * 0.5 : double(info.width); across * scale < 1) {
        double const down = scale / ratio;
        scale = 1 / across;
        ratio = scale / down;
    }
    if (info.height * scale / ratio < 1) ratio = scale * info.height;

    // The meshes the page shows: those of the level's own pixels (a header's grid may claim
    // more) that cover a device pixel inside the clip region. A mesh reader reads columns and
    // rows up to 0xFFFF: a level that needs more is refused like one too large for the page.
    TileGeometry const geometry(scale, ratio, mesh.mesh_width, mesh.mesh_height);
    std::uint64_t const grid_columns = std::min<std::uint64_t>(
        info.columns, (std::uint64_t(info.width) + mesh.mesh_width - 1) / mesh.mesh_width);
    std::uint64_t const grid_rows = std::min<std::uint64_t>(
        info.rows, (std::uint64_t(info.height) + mesh.mesh_height - 1) / mesh.mesh_height);
    bool const grid_too_large = grid_columns > kMaxGridSide || grid_rows > kMaxGridSide;
    int const shift = m_mode == 2 ? static_cast<int>(std::min(info.width * scale * 0.5, 2.0e9)) : 0;
    int const clip_width = std::max(
        1, static_cast<int>(std::min(half ? info.width * scale * 0.5 : info.width * scale, 2.0e9)));
    int const clip_height = std::max(1, static_cast<int>(std::min(info.height * scale / ratio, 2.0e9)));
    auto columns = geometry.visible_columns(
        std::uint32_t(std::min<std::uint64_t>(grid_columns, kMaxGridSide)), shift, clip_width);
    auto rows
        = geometry.visible_rows(std::uint32_t(std::min<std::uint64_t>(grid_rows, kMaxGridSide)), clip_height);
    std::uint64_t const tiles = std::uint64_t(columns.size()) * rows.size();
    std::uint64_t const page_pixels = std::uint64_t(horz) * vert;
    if (grid_too_large || mesh.mesh_width > kMaxMeshSide || mesh.mesh_height > kMaxMeshSide
        || tiles > kMaxPrintTiles
        || tiles * mesh.mesh_width * mesh.mesh_height > kMaxPixelsPerPagePixel * page_pixels) {
        std::lock_guard lock(m_lock);
        m_report.tiles = tiles;
        m_report.too_large = true;
        return set_done();
    }
    if (printer->start_doc({ kDocumentName, "" }) <= 0 || printer->start_page() <= 0) return ReportFailure();
    m_print_dialog.Show(window());
    ClearTileRequests();
    {
        CTraceScope trace("RequestMesh", true);
        {
            std::lock_guard lock(m_lock);
            m_requests.reserve(tiles);
            m_request_places.reserve(tiles);
        }
        for (std::uint32_t row : rows)
            for (std::uint32_t column : columns)
                QueueTileRequest(column, row, std::uint32_t(level));
    }
    {
        std::lock_guard lock(m_lock);
        m_report.tiles = tiles;
        m_read_ahead = std::max<std::uint64_t>(1, kReadAheadBytes / mesh.mesh_bytes);
    }
    m_printer = std::move(printer);
    m_print_failed = false;
    CPrintJob::Record record { &m_print_dialog.percent, &m_print_dialog.cancel, &m_print_failed,
        &m_failed_tiles, std::uint32_t(level), std::move(rows), std::move(columns), scale, ratio, clip_width,
        clip_height, shift, mesh, this, m_mode, m_url, m_printer.get() };
    m_print_job = m_print_jobs.create<CPrintJob>(false, std::move(record));
    if (!m_print_jobs.start(m_print_job) || !platform::ui::set_timer(window(), kTiledTimer, 100)) {
        m_print_jobs.remove(m_print_job);
        m_print_failed = true;
        EndTiledPrint();
    }
}

void CKelvoPPCtrl::EndTiledPrint()
{
    m_print_jobs.remove(m_print_job);
    m_print_job = -1;
    bool failed = m_print_failed.load();
    if (m_printer) {
        // A finished print goes out whole, a cancelled one with what was drawn so far.
        if (failed)
            m_printer->abort_doc();
        else if (m_printer->end_page() <= 0 || m_printer->end_doc() <= 0)
            failed = true;
        m_printer.reset();
    }
    ClearTileRequests();
    m_print_dialog.DestroyWindow();
    if (failed) return ReportFailure();
    set_done();
}

} // namespace kelvopp
