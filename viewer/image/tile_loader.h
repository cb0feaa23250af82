#pragma once

#include "foundation/codecs/tile_decoder.h"
#include "foundation/imaging/cn_img.h"
#include "foundation/threads/xn_thread.h"
#include "viewer/image/tile_buffer.h"
#include "viewer/image/tile_request_queue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class CTileMemory;
class CTilePoolState;
class InputStream;

// One tile loader thread of a pool: takes requests from the pool's queue, claims the tile's
// slot, fetches the tile's file through the pool's session, decodes it with its own
// TileDecoder into a tile of its own and, only when the decode succeeds, puts the picture in
// the screen form and exchanges it with the slot's pixels under the image's tile lock and posts the key as
// done. A slot whose load failed keeps its fallback picture and may be requested again; a timed-out or
// undecodable tile is fetched again up to kRetries times with a growing pause, then once more with the
// reload option, and posted, so that the view repaints it. During those pauses the loader serves
// other requests: tiles that cannot be read settle together, not one after the other.
//
// Threads: runs on its own thread; the owner's thread group starts, aborts and joins it. It
// ends when its wait is aborted or when the pool's queue is shut down; its abort closes the
// pool's session, so that a blocking fetch returns.
class CTileLoader final : public XnThread {
public:
    explicit CTileLoader(std::shared_ptr<CTilePoolState> state);
    // Stops the thread; its tile buffer goes to the process's buffer pool.
    ~CTileLoader() override;

    // Closes the pool's session, then aborts the thread.
    bool abort() override;
    std::uint32_t run() override;

    // Serves one request to its end, its pauses before fetching again included (tests; the
    // worker serves other requests during those pauses).
    void Load(TileRequest const& request);

    // The retry schedule of a tile that keeps timing out: it waits for its next try (the
    // control's retry timer, CPyramidImage::TakeDueRetries) for a pause that starts at
    // kTimeoutPauseMs (CTilePoolState::timeout_pause_ms) and doubles with each visit that timed
    // out, up to kMaxTimeoutPauseMs (TileSlot::retry_at): 15 s, 30 s, then once a minute.
    static constexpr std::uint32_t kTimeoutPauseMs = 15000;
    static constexpr std::uint32_t kMaxTimeoutPauseMs = 60000;

private:
    struct Job;
    // Claims the request's slot: the job of fetching it, or null when there is nothing to do.
    std::unique_ptr<Job> Claim(TileRequest const& request);
    // Fetches and decodes the tile once, storing it on success.
    void Fetch(Job& job);
    // Whether the last fetch failed in a way worth another try soon; if so, sets when.
    bool NeedsRetry(Job& job);
    // Ends the load: counts a time-out, reloads a failed address, drops the claim, posts the key.
    void Finish(std::unique_ptr<Job> job);
    // The worker's step: claims and fetches; a tile to fetch again waits in m_waiting.
    void Serve(TileRequest const& request);
    void Advance(std::unique_ptr<Job> job);
    // Pauses (abortably on the worker) until `due`.
    void WaitUntil(std::chrono::steady_clock::time_point due);
    // Fetches one waiting tile whose pause is over; false when none is due.
    bool RunDueRetries();
    // How long to sleep before looking at the queue and the waiting tiles again.
    std::uint32_t MsToNextRetry() const;
    static constexpr std::int64_t kRetryPollMs = 10;

    // Waits `ms` ms before a tile is fetched again; an abort of the thread ends the wait
    // (XnThreadAborted).
    void Pause(std::uint32_t ms);
    // Reads the whole of `in` into m_file; false when a read fails or the file passes `limit`.
    bool ReadFile(InputStream& in, std::uint64_t limit);
    // The decode target, sized for the current tile.
    bool PrepareScratch(std::uint32_t width, std::uint32_t height);
    // m_screen sized for a slot of `bytes` bytes, taken from the spares of `memory` (may be
    // null) or the process's buffer pool where it can; a buffer of another size goes back to
    // that pool.
    bool PrepareScreen(std::uint32_t bytes, CTileMemory* memory);

    std::shared_ptr<CTilePoolState> m_state;
    TileDecoder m_decoder;
    // Claimed tiles waiting for their next fetch (worker only).
    std::vector<std::unique_ptr<Job>> m_waiting;
    static constexpr std::uint32_t kReadBytes = 64 * 1024;

public:
    // Times a tile that timed out or did not decode is fetched again, after pauses of
    // CTilePoolState::retry_pause_ms, twice that, four times that.
    static constexpr std::uint32_t kRetries = 3;
    // Times a tile that timed out is fetched again (each try may last the whole fetch time).
    static constexpr std::uint32_t kTimeoutRetries = 1;

private:
    CnImg m_decoded;
    // The tile decoded in the screen form outside the tile lock, exchanged with the slot's
    // buffer under it (m_screen then holds the slot's former buffer, for the next tile).
    TileBuffer m_screen;
    std::uint32_t m_screen_bytes { 0 };
    // True while m_screen is all 0 (the slot's black fallback, handed back by the store).
    bool m_screen_black { false };
    // The tile's file: m_file_bytes bytes read into a buffer of m_file_capacity, which is not
    // cleared first (only what the reads wrote is used).
    std::unique_ptr<std::uint8_t[]> m_file;
    std::size_t m_file_bytes { 0 };
    std::size_t m_file_capacity { 0 };
};
