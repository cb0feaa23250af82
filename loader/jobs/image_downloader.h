#pragma once

#include "foundation/streams/inet_session.h"
#include "foundation/values/xn_image_header.h"
#include "loader/image_location.h"
#include "loader/jobs/counted_job.h"
#include "loader/jobs/job_status.h"
#include "loader/jobs/job_thread.h"
#include "loader/jobs/mesh_request_queue.h"
#include "loader/krbkalod.h"
#include "loader/storage/folder_maker.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

class CImageReader;
class DestinationRun;

// Copies a tiled image, level by level and mesh by mesh, to a local folder on its own worker
// thread; the client reads get_progress() (or waits with wait_for_end()) and may push meshes
// to the front. Meshes already in the destination are not fetched again. A run holds its
// destination folder locked: a second run into the same folder (in any process) waits for the
// first to end. Made by krbkalod::change_tardily (kind 1); counted. Calls may come from
// several threads at once: start() and stop() take the job's own lock, the progress and the
// request queue are safe to share. Releasing the last reference cancels a running copy and
// waits for its thread.
class CImageDownloader final : public CountedJob<krbkalod::ImageDownloader> {
public:
    // A new idle job with a count of 0; throws std::bad_alloc.
    static CImageDownloader* create();

    krbkalod::Result start(char const* source, char const* directory, char const* name,
        char const* location_text, std::int32_t level_limit, std::uint32_t storage,
        std::uint8_t flag) override;
    // Cancels the copy (its reader's and its own transfers end at once, its thread is
    // aborted) and waits up to 2 s: kOk when the thread has ended, kCopying when it still
    // runs, kError when no copy runs.
    krbkalod::Result stop() override;
    krbkalod::Result get_progress(std::uint32_t* done, std::uint32_t* total) override;
    // Queues one mesh for the running copy, once. Always kOk: a request while no copy runs
    // (start() begins with an empty queue), or for a mesh outside the copy's levels and grids
    // once it knows them (beyond any grid before), is dropped, with a trace line.
    krbkalod::Result request_mesh(std::uint32_t level, std::uint32_t column, std::uint32_t row) override;
    krbkalod::Result clear_requests() override;
    krbkalod::Result get_info(void* record16) override;
    krbkalod::Result set_option(std::uint8_t option) override;
    void destroy(std::uint32_t flags) override;
    krbkalod::Result wait_for_end(std::uint32_t timeout_ms) override;

    // Bytes copied so far (mesh files, header and side files).
    std::uint64_t bytes_copied() const { return m_bytes.load(); }
    // The local path of the copy's folder (directory + name).
    CnString destination_folder() const;

private:
    using MeshKey = MeshRequestQueue::Key;

    CImageDownloader();
    ~CImageDownloader();
    // What the run learnt of its source before it writes anything.
    struct Plan {
        krbkalod::MeshInfo mesh_info {};
        std::vector<krbkalod::LevelInfo> level_info; // the levels to copy
        XnImageHeader header; // the source's header, checked
    };

    void run();
    // Opens the source and reads its levels and header; throws JobFailure (kBadHeader for a
    // header that no krb command would open).
    Plan read_source(CImageReader& reader);
    void copy(CImageReader& reader, Plan& plan);
    // Copies one mesh unless a mesh file (not empty) is in the run's image folder; its size
    // when counted (or fetched).
    std::uint64_t load_mesh(
        krbkalod::MeshReader& meshes, MeshKey key, std::span<std::uint8_t> buffer, bool count);
    bool take_request(MeshKey& key);
    // The copy's levels and grids, known now: requests outside them are dropped.
    void set_request_grid(std::vector<krbkalod::LevelInfo> const& grid);
    // Requests are taken (from start() on) or refused (when the run ends).
    void open_requests(bool open);

    InetSession m_session;
    CnString m_source_text;
    CImageLocation m_source;
    CImageLocation m_destination;
    CnString m_location_text;
    std::int32_t m_level_limit { -1 };
    // The folders of the destination found or made by this run, and the meshes it copied
    // out of the sweep's order on request (worker only).
    FolderMaker m_folders;
    std::set<MeshKey> m_requested_copies;
    DestinationRun* m_run { nullptr }; // the run's work in its destination (worker only)
    std::atomic<std::uint8_t> m_option { 1 };
    std::uint8_t m_flag { 0 };
    std::uint32_t m_storage { 0 };

    std::mutex m_control; // the job's own lock: start() and stop() one at a time
    std::mutex m_reader_lock; // guards m_reader between the worker and stop()
    CImageReader* m_reader { nullptr };
    std::atomic<bool> m_stopping { false };

    std::atomic<std::uint32_t> m_total { 1 };
    std::atomic<std::uint32_t> m_done { 0 };
    std::atomic<std::uint64_t> m_bytes { 0 };
    JobStatus m_status;

    std::mutex m_requests_lock; // guards the three below
    MeshRequestQueue m_requests;
    bool m_taking_requests { false };
    std::optional<std::vector<krbkalod::LevelInfo>> m_request_grid;

    JobThread m_thread; // last: stopped first
};
