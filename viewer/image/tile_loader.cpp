#include "viewer/image/tile_loader.h"

#include "foundation/codecs/tile_path.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/url_input_stream.h"
#include "foundation/streams/url_reader.h"
#include "foundation/threads/xn_thread_aborted.h"
#include "platform/inet/inet_error.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_blit.h"
#include "viewer/image/tile_buffer_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/image/tile_pool_state.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Lock = std::lock_guard<platform::base::CriticalSection>;

// Reload option of a URL reader: fetch anew instead of from a cache.
constexpr std::uint32_t kReloadOption = 1;

// What a loader needs of its image to fetch and decode one tile, read under the tile lock.
struct TileFormat {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t row_bytes { 0 };
    int screen_bpp { 0 };
    XnGuid guid {};
    bool no_guid { false };
    std::uint32_t storage_mode { 0 };
    std::uint32_t slot_bytes { 0 };
    CnString base_address;
};

// Whether an open that failed says the tile is not there to be had: not found, or refused
// for good (an answer 4xx other than 408 and 429, a missing file, an address refused, a
// connection refused: no server listens there, as when it has gone). A 5xx answer, a reset, a
// time-out and the like may pass.
bool is_lasting_failure(UrlReader const& reader)
{
    std::uint32_t const status = reader.http_status();
    if (status != 0) return status >= 400 && status < 500 && status != 408 && status != 429;
    if (reader.platform_error() == platform::inet::ERROR_INTERNET_CANNOT_CONNECT) return true;
    switch (reader.error()) {
    case StreamError::NotFound:
    case StreamError::AccessDenied:
    case StreamError::InvalidName:
    case StreamError::UnsupportedScheme:
        return true;
    default:
        return false;
    }
}

} // namespace

CTileLoader::CTileLoader(std::shared_ptr<CTilePoolState> state)
    : m_state(std::move(state))
{ }

void CTileLoader::Pause(std::uint32_t ms)
{
    if (ms == 0) return;
    // Load also serves callers outside the thread (tests), which have no abort to wait on.
    if (is_running())
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

CTileLoader::~CTileLoader()
{
    stop(5000);
    CTileBufferPool::Shared().Put(std::move(m_screen), m_screen_bytes);
}

bool CTileLoader::abort()
{
    m_state->session.close();
    return XnThread::abort();
}

std::uint32_t CTileLoader::run()
{
    struct LiveCount {
        explicit LiveCount(CTilePoolState& state)
            : m_state(state)
        { }
        ~LiveCount() { m_state.live_loaders.fetch_sub(1, std::memory_order_acq_rel); }
        CTilePoolState& m_state;
    } live(*m_state);

    // Tiles waiting for their next fetch give their claims back however the thread ends.
    struct DropWaiting {
        std::vector<std::unique_ptr<Job>>& jobs;
        ~DropWaiting() { jobs.clear(); }
    } drop { m_waiting };
    try {
        for (;;) {
            if (RunDueRetries()) continue;
            TileRequest request;
            if (m_waiting.empty()) {
                if (!m_state->queue.Pop(request, this)) break;
            } else {
                // Tiles wait for their next fetch: the loader serves other requests meanwhile,
                // and is not idle.
                if (m_state->queue.is_shut_down()) break;
                if (!m_state->queue.TryPop(request)) {
                    sleep(MsToNextRetry());
                    continue;
                }
            }
            Serve(request);
            if (m_state->paused.load(std::memory_order_acquire)) {
                m_state->paused_loaders.fetch_add(1, std::memory_order_acq_rel);
                struct Uncount {
                    std::atomic<std::int32_t>& count;
                    ~Uncount() { count.fetch_sub(1, std::memory_order_acq_rel); }
                } uncount { m_state->paused_loaders };
                while (m_state->paused.load(std::memory_order_acquire) && !m_state->queue.is_shut_down())
                    sleep(10);
            } else {
                sleep(0);
            }
        }
    } catch (XnThreadAborted const&) { }
    return 0;
}

bool CTileLoader::ReadFile(InputStream& in, std::uint64_t limit)
{
    m_file_bytes = 0;
    for (;;) {
        if (m_file_bytes + kReadBytes > m_file_capacity) {
            std::size_t const capacity = std::max(m_file_capacity * 2, m_file_bytes + kReadBytes);
            std::unique_ptr<std::uint8_t[]> larger(new (std::nothrow) std::uint8_t[capacity]);
            if (!larger) return false;
            if (m_file_bytes) std::memcpy(larger.get(), m_file.get(), m_file_bytes);
            m_file = std::move(larger);
            m_file_capacity = capacity;
        }
        std::uint32_t got = 0;
        if (!in.read(kReadBytes, m_file.get() + m_file_bytes, &got)) return false;
        if (got == 0) return true;
        m_file_bytes += std::min(got, kReadBytes);
        if (m_file_bytes > limit) return false;
    }
}

bool CTileLoader::PrepareScratch(std::uint32_t width, std::uint32_t height)
{
    auto const w = static_cast<std::int32_t>(width);
    auto const h = static_cast<std::int32_t>(height);
    if (!m_decoded.is_valid() || m_decoded.width() != w || m_decoded.height() != h) {
        m_decoded.destroy();
        m_decoded.set_top_down(true);
        if (!m_decoded.create(w, h, 24)) return false;
    }
    return true;
}

bool CTileLoader::PrepareScreen(std::uint32_t bytes, CTileMemory* memory)
{
    if (!m_screen || m_screen_bytes != bytes) {
        // Not cleared: a decode and the store write every byte of it.
        CTileBufferPool& pool = CTileBufferPool::Shared();
        pool.Put(std::move(m_screen), m_screen_bytes);
        m_screen_black = false;
        if (memory) m_screen = memory->TakeSpare(bytes);
        if (!m_screen) m_screen = pool.Take(bytes);
        if (!m_screen) m_screen = TileBuffer::Allocate(bytes);
        m_screen_bytes = m_screen ? bytes : 0;
    }
    return m_screen != nullptr;
}

// One claimed tile between its fetches: what a fetch needs, how the last one ended, and the
// claim, dropped under the tile lock once the load ends (or the job goes), when the slot takes
// the outcome: a tile that could not be read (missing, damaged, refused) shows its fallback and
// the paints count it unread; one that timed out waits for its next try on the retry schedule.
struct CTileLoader::Job {
    // How the last fetch ended.
    enum class Fetched : std::uint8_t {
        None, // not fetched
        Decoded, // stored in the slot
        Damaged, // opened, but not read or decoded whole (cut short, empty, another image's)
        Failed, // not opened, by a fault that may pass (5xx, a reset)
        Missing, // not opened: not there to be had (is_lasting_failure)
        TimedOut, // the open or the body timed out
    };

    TileRequest request;
    TileSlot* slot { nullptr };
    CTileMemory* memory { nullptr };
    TileFormat format;
    CnString address;
    std::uint32_t attempt { 0 };
    std::chrono::steady_clock::time_point due {};
    Fetched fetched { Fetched::None };
    bool released { false };

    Job() = default;
    Job(Job const&) = delete;
    Job& operator=(Job const&) = delete;
    ~Job() { Release(); }

    // A fetch that opened the address and failed: fetched again, reloaded at the end, and its
    // slot asked for again by a later paint (load state 1).
    bool failed_open() const { return fetched == Fetched::Damaged || fetched == Fetched::TimedOut; }

    void Release(std::uint32_t first_timeout_pause_ms = kTimeoutPauseMs)
    {
        if (std::exchange(released, true) || !slot) return;
        CPyramidImage* image = request.image;
        Lock tiles(image->tile_lock());
        if (failed_open()) slot->load_state.fetch_add(1, std::memory_order_acq_rel);
        switch (fetched) {
        case Fetched::None:
            slot->outcome = TileOutcome::None;
            break;
        case Fetched::Decoded:
            slot->outcome = TileOutcome::None;
            slot->timeouts = 0;
            break;
        case Fetched::Damaged:
        case Fetched::Failed:
            slot->outcome = TileOutcome::Unread;
            slot->failed_epoch = image->failure_epoch();
            break;
        case Fetched::Missing:
            slot->outcome = TileOutcome::Missing;
            break;
        case Fetched::TimedOut: {
            // A tile that keeps timing out is asked for again after growing pauses.
            std::uint32_t const shift = std::min<std::uint32_t>(slot->timeouts, 8);
            slot->timeouts += 1;
            std::uint64_t const first = first_timeout_pause_ms;
            auto const pause
                = std::min<std::uint64_t>(first << shift, first * (kMaxTimeoutPauseMs / kTimeoutPauseMs));
            slot->outcome = TileOutcome::TimedOut;
            slot->retry_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
            image->NoteRetry({ request.level, request.x, request.y });
            break;
        }
        }
        if (slot->drop_busy()) CTileMemory::DeleteOrphan(slot);
    }
};

void CTileLoader::Load(TileRequest const& request)
{
    std::unique_ptr<Job> job = Claim(request);
    while (job) {
        Fetch(*job);
        if (!NeedsRetry(*job)) {
            Finish(std::move(job));
            return;
        }
        WaitUntil(job->due);
    }
}

std::unique_ptr<CTileLoader::Job> CTileLoader::Claim(TileRequest const& request)
{
    CPyramidImage* image = request.image;
    if (!image) return nullptr;

    // A new slot's buffer is readied here, outside the tile lock. The black fallback that the
    // last stored tile replaced serves a new slot as it is, without clearing it again.
    CTileMemory* const memory = image->tile_memory();
    if (memory) {
        memory->PrepareSpare();
        if (m_screen_black && memory->GiveBlackBuffer(m_screen, m_screen_bytes)) {
            m_screen_bytes = 0;
            m_screen_black = false;
        }
    }

    auto job = std::make_unique<Job>();
    job->request = request;
    job->memory = memory;
    TileFormat& format = job->format;
    {
        Lock tiles(image->tile_lock());
        TileSlot* slot = nullptr;
        try {
            slot = image->GetTileForLoad(request.level, request.x, request.y);
        } catch (TileMemoryError const&) {
            slot = nullptr; // a failed load: the tile stays as it was and may be asked for again
        }
        if (!slot) return nullptr;
        // Loaded, or being loaded by another loader: nothing to do.
        if (slot->load_state.exchange(TileSlot::kLoaded) == TileSlot::kLoaded) return nullptr;
        slot->add_busy();
        job->slot = slot;
        // From the claim on the slot stands for its own level: a slot drawn from it later
        // copies its pixels (its fallback picture while the file is missing) instead of taking
        // an equal "none" for a picture already drawn.
        slot->shown_level = request.level;
        format.width = image->tile_width();
        format.height = image->tile_height();
        format.row_bytes = image->tile_row_bytes();
        format.screen_bpp = image->screen_bpp();
        format.guid = image->guid();
        format.no_guid = image->has_no_guid();
        format.storage_mode = image->storage_mode();
        format.slot_bytes = slot->pixel_bytes;
        format.base_address = image->base_address();
    }
    job->address = format.base_address
        + CnString(TilePath(request.level, request.x, request.y, format.storage_mode).c_str());
    return job;
}

void CTileLoader::Fetch(Job& job)
{
    CPyramidImage* image = job.request.image;
    TileFormat const& format = job.format;
    using Fetched = Job::Fetched;
    job.fetched = Fetched::None;
    bool decoded = false;
    TileDecoder::Written written;
    SessionUrlReader reader(&m_state->session, job.address.c_str(), 0, m_state->fetch_timeout_ms.load());
    if (reader.is_open()) {
        // On a 24- or 32-bit screen the tile is decoded straight into the slot's screen
        // form, in a buffer that is then exchanged with the slot's; other depths go
        // through the 24-bit form.
        bool const direct = format.screen_bpp == 24 || format.screen_bpp == 32;
        std::uint64_t const screen_row_bytes = CTileMemory::RowBytes(format.width, format.screen_bpp);
        bool const ready = format.width > 0
            && (direct ? screen_row_bytes * format.height <= format.slot_bytes
                        && PrepareScreen(format.slot_bytes, job.memory)
                       : PrepareScratch(format.width, format.height))
            && m_decoder.set_geometry(format.width, format.height, format.row_bytes);
        if (ready) {
            m_decoder.set_guid(format.guid);
            m_decoder.set_no_guid(format.no_guid);
            m_decoder.set_mode(static_cast<std::int32_t>(format.storage_mode));
            std::uint64_t const limit
                = std::max<std::uint64_t>(std::uint64_t { format.row_bytes } * format.height * 4, 1u << 20);
            if (ReadFile(reader, limit)) {
                MemoryInputStream file(m_file.get(), m_file.get() + m_file_bytes);
                if (direct) m_screen_black = false;
                try {
                    decoded = direct
                        ? m_decoder.decode_rows(&file, m_screen.get(),
                            static_cast<std::uint32_t>(screen_row_bytes), format.screen_bpp / 8, &written)
                        : m_decoder.decode_rows(&file, m_decoded.bits(),
                            static_cast<std::uint32_t>(m_decoded.row_bytes()), 3, &written);
                } catch (...) {
                    decoded = false;
                }
            }
        }
        // A body that stops coming, or trickles slower than the session's low-speed rule
        // allows, times out like an open that does.
        job.fetched = decoded                         ? Fetched::Decoded
            : reader.error() == StreamError::TimedOut ? Fetched::TimedOut
                                                      : Fetched::Damaged;
        reader.close();
        if (decoded) {
            Lock tiles(image->tile_lock());
            TileSlot* slot = job.slot;
            if (direct) {
                bool black = false;
                image->StoreScreenTile(slot, m_screen, format.slot_bytes, format.width, format.height,
                    format.screen_bpp, job.request.level, written.rows, written.columns, &black);
                m_screen_black = black;
            } else
                image->StoreDecodedTile(slot, m_decoded, job.request.level, written.rows, written.columns);
            job.Release();
        }
    } else if (reader.error() == StreamError::TimedOut) {
        job.fetched = Fetched::TimedOut;
    } else {
        // Not opened: the slot keeps its fallback and stays loaded. A tile that is not
        // there to be had (a refused connection included) is not asked for again while its
        // slot lives; after a fault that may pass (5xx, a reset) it is asked for again once
        // the view's tile range changes (CPyramidImage::ForgetFailedLoads).
        job.fetched = is_lasting_failure(reader) ? Fetched::Missing : Fetched::Failed;
    }
}

bool CTileLoader::NeedsRetry(Job& job)
{
    // A tile that timed out or did not decode (cut short, empty) may be a passing fault: it is
    // fetched again a few times, each after a longer pause, before it counts as unread or timed
    // out. The slot stays claimed and busy meanwhile, so the picture is not final. A time-out
    // has taken the whole fetch time already: it is tried once more.
    std::uint32_t const retries = job.fetched == Job::Fetched::TimedOut ? kTimeoutRetries : kRetries;
    if (!job.failed_open() || job.attempt >= retries || m_state->closing.load(std::memory_order_acquire))
        return false;
    job.due = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(m_state->retry_pause_ms.load(std::memory_order_acquire) << job.attempt);
    ++job.attempt;
    return true;
}

void CTileLoader::Finish(std::unique_ptr<Job> job)
{
    if (job->fetched == Job::Fetched::TimedOut)
        m_state->timeout_count.fetch_add(1, std::memory_order_acq_rel);
    if (job->failed_open()) {
        // Refreshes whatever the platform keeps of the address, and repaints the tile.
        SessionUrlReader reload(&m_state->session, job->address.c_str(), kReloadOption, kUrlNoTimeout);
        reload.close();
    }
    job->Release(m_state->timeout_pause_ms.load(std::memory_order_acquire));
    // Posted once the slot is complete and idle, so that the repaint finds it loaded (or
    // settled with its fallback, or waiting for its next try).
    if (job->fetched != Job::Fetched::None)
        m_state->PostDone({ job->request.level, job->request.x, job->request.y });
}

void CTileLoader::Serve(TileRequest const& request)
{
    std::unique_ptr<Job> job = Claim(request);
    if (job) Advance(std::move(job));
}

void CTileLoader::Advance(std::unique_ptr<Job> job)
{
    for (;;) {
        Fetch(*job);
        if (!NeedsRetry(*job)) {
            Finish(std::move(job));
            return;
        }
        // A tile that did not decode waits for its next fetch while the loader serves others. A
        // time-out has taken the whole fetch time already: its one more try follows its pause at
        // once, so that its verdict is not put off behind other slow fetches.
        if (job->fetched != Job::Fetched::TimedOut) {
            m_waiting.push_back(std::move(job));
            return;
        }
        WaitUntil(job->due);
    }
}

void CTileLoader::WaitUntil(std::chrono::steady_clock::time_point due)
{
    auto const left = due - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero())
        Pause(std::uint32_t(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

bool CTileLoader::RunDueRetries()
{
    auto const now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting[i]->due > now) continue;
        std::unique_ptr<Job> job = std::move(m_waiting[i]);
        m_waiting.erase(m_waiting.begin() + std::ptrdiff_t(i));
        Advance(std::move(job));
        return true;
    }
    return false;
}

std::uint32_t CTileLoader::MsToNextRetry() const
{
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto const& job : m_waiting)
        next = std::min(next, job->due);
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    return std::uint32_t(std::clamp<std::int64_t>(left.count(), 0, kRetryPollMs));
}
