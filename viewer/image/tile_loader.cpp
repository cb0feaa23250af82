#include "viewer/image/tile_loader.h"

#include "foundation/codecs/tile_path.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/url_input_stream.h"
#include "foundation/streams/url_reader.h"
#include "foundation/threads/xn_thread_aborted.h"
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
// for good (an answer 4xx other than 408 and 429, a missing file, an address refused). A 5xx
// answer, a reset, a time-out and the like may pass.
bool is_lasting_failure(UrlReader const& reader)
{
    std::uint32_t const status = reader.http_status();
    if (status != 0) return status >= 400 && status < 500 && status != 408 && status != 429;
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

    try {
        for (;;) {
            TileRequest request;
            if (!m_state->queue.Pop(request, this)) break;
            Load(request);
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

void CTileLoader::Load(TileRequest const& request)
{
    CPyramidImage* image = request.image;
    if (!image) return;
    TileKey const key { request.level, request.x, request.y };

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

    TileSlot* slot = nullptr;
    bool claimed = false;
    TileFormat format;
    {
        Lock tiles(image->tile_lock());
        try {
            slot = image->GetTileForLoad(request.level, request.x, request.y);
        } catch (TileMemoryError const&) {
            slot = nullptr; // a failed load: the tile stays as it was and may be asked for again
        }
        if (!slot) return;
        slot->add_busy();
        claimed = slot->load_state.exchange(TileSlot::kLoaded) != TileSlot::kLoaded;
        // From the claim on the slot stands for its own level: a slot drawn from it later
        // copies its pixels (its fallback picture while the file is missing) instead of taking
        // an equal "none" for a picture already drawn.
        slot->shown_level = request.level;
        if (claimed) {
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
    }
    // Drops the claim under the tile lock whatever happens below; a failed load lets a later
    // paint ask for the tile again. A tile that could not be read (missing, damaged, refused)
    // is marked failed: its fallback shows, and the paints count it settled and unread.
    bool ok = true;
    bool decoded = false;
    bool unread = false;
    bool missing = false;
    TileDecoder::Written written;
    struct Release {
        CPyramidImage* image;
        TileSlot* slot;
        bool& ok;
        bool& unread;
        bool& missing;
        bool claimed;
        bool pending { true };
        void operator()()
        {
            if (!std::exchange(pending, false)) return;
            Lock tiles(image->tile_lock());
            if (!ok) slot->load_state.fetch_add(1, std::memory_order_acq_rel);
            if (claimed) {
                slot->load_failed = unread;
                slot->load_missing = unread && missing;
                if (unread) slot->failed_epoch = image->failure_epoch();
            }
            if (slot->drop_busy()) CTileMemory::DeleteOrphan(slot);
        }
        ~Release() { (*this)(); }
    } release { image, slot, ok, unread, missing, claimed };

    if (!claimed) return;
    CnString const address = format.base_address
        + CnString(TilePath(request.level, request.x, request.y, format.storage_mode).c_str());
    // A tile that timed out or did not decode (cut short, empty) may be a passing fault: it is
    // fetched again a few times, each after a longer pause, before it counts as unread or timed
    // out. The slot stays claimed and busy meanwhile, so the picture is not final.
    bool timed_out = false;
    for (std::uint32_t attempt = 0;; ++attempt) {
        ok = true;
        unread = false;
        missing = false;
        timed_out = false;
        {
            SessionUrlReader reader(&m_state->session, address.c_str(), 0, m_state->fetch_timeout_ms.load());
            if (reader.is_open()) {
                // On a 24- or 32-bit screen the tile is decoded straight into the slot's screen
                // form, in a buffer that is then exchanged with the slot's; other depths go
                // through the 24-bit form.
                bool const direct = format.screen_bpp == 24 || format.screen_bpp == 32;
                std::uint64_t const screen_row_bytes = CTileMemory::RowBytes(format.width, format.screen_bpp);
                bool const ready = format.width > 0
                    && (direct ? screen_row_bytes * format.height <= format.slot_bytes
                                && PrepareScreen(format.slot_bytes, memory)
                               : PrepareScratch(format.width, format.height))
                    && m_decoder.set_geometry(format.width, format.height, format.row_bytes);
                if (ready) {
                    m_decoder.set_guid(format.guid);
                    m_decoder.set_no_guid(format.no_guid);
                    m_decoder.set_mode(static_cast<std::int32_t>(format.storage_mode));
                    std::uint64_t const limit = std::max<std::uint64_t>(
                        std::uint64_t { format.row_bytes } * format.height * 4, 1u << 20);
                    if (ReadFile(reader, limit)) {
                        MemoryInputStream file(m_file.get(), m_file.get() + m_file_bytes);
                        if (direct) m_screen_black = false;
                        try {
                            decoded = direct
                                ? m_decoder.decode_rows(&file, m_screen.get(),
                                    static_cast<std::uint32_t>(screen_row_bytes), format.screen_bpp / 8,
                                    &written)
                                : m_decoder.decode_rows(&file, m_decoded.bits(),
                                    static_cast<std::uint32_t>(m_decoded.row_bytes()), 3, &written);
                        } catch (...) {
                            decoded = false;
                        }
                    }
                }
                ok = decoded;
                // A body that stops coming, or trickles slower than the session's low-speed rule
                // allows, times out like an open that does.
                if (reader.error() == StreamError::TimedOut)
                    timed_out = true;
                else
                    unread = !decoded;
                reader.close();
                if (decoded) {
                    Lock tiles(image->tile_lock());
                    if (direct) {
                        bool black = false;
                        image->StoreScreenTile(slot, m_screen, format.slot_bytes, format.width, format.height,
                            format.screen_bpp, request.level, written.rows, written.columns, &black);
                        m_screen_black = black;
                    } else
                        image->StoreDecodedTile(
                            slot, m_decoded, request.level, written.rows, written.columns);
                    release();
                }
            } else if (reader.error() == StreamError::TimedOut) {
                ok = false;
                timed_out = true;
            } else {
                // Not opened: the slot keeps its fallback and stays loaded. A tile that is not
                // there to be had is not asked for again while its slot lives; after a fault that
                // may pass (5xx, a reset) it is asked for again once the view's tile range changes
                // (CPyramidImage::ForgetFailedLoads).
                unread = true;
                missing = is_lasting_failure(reader);
            }
        }
        // A time-out has taken the whole fetch time already: it is tried once more.
        std::uint32_t const retries = timed_out ? kTimeoutRetries : kRetries;
        if (ok || attempt >= retries || m_state->closing.load(std::memory_order_acquire)) break;
        Pause(m_state->retry_pause_ms.load(std::memory_order_acquire) << attempt);
    }
    if (timed_out) m_state->timeout_count.fetch_add(1, std::memory_order_acq_rel);

    if (!ok) {
        // Refreshes whatever the platform keeps of the address, and repaints the tile.
        SessionUrlReader reload(&m_state->session, address.c_str(), kReloadOption, kUrlNoTimeout);
        reload.close();
    }
    release();

    // Posted once the slot is complete and idle, so that the repaint finds it loaded (or
    // settled with its fallback).
    if (decoded || !ok || unread) m_state->PostDone(key);
}
