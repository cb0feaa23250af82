#pragma once

#include "foundation/streams/inet_session.h"
#include "loader/image_location.h"
#include "loader/jobs/counted_job.h"
#include "loader/jobs/job_status.h"
#include "loader/jobs/job_thread.h"
#include "loader/krbkalod.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class DestinationRun;

// Copies a document's files (".IMF", the ".jpg" preview, "PageInfo.IMC" for multi-page
// documents, ".VRK" and ".mii") to a local folder on its own worker thread, reporting bytes.
// Each file arrives as a temporary copy in the run's own folder; the copy is built apart and
// takes the place of what was in the destination whole once complete (DestinationRun). A run holds its
// destination folder locked: a second run into the same folder waits for the first to end.
// Made by krbkalod::change_tardily (kind 3); counted. Calls may come from several threads at
// once: start() and stop() take the job's own lock. Releasing the last reference cancels a
// running copy and waits for its thread.
class CImageDownloader2 final : public CountedJob<krbkalod::DocumentDownloader> {
public:
    static CImageDownloader2* create();

    krbkalod::Result start(char const* source, char const* directory, char const* name,
        char const* location_text, std::uint8_t multi_page, std::uint32_t value, std::uint8_t flag) override;
    // Cancels the copy and waits up to 2 s: kOk when the thread has ended, kCopying when it
    // still runs, kError when no copy runs.
    krbkalod::Result stop() override;
    krbkalod::Result get_progress(std::uint64_t* done, std::uint64_t* total) override;
    krbkalod::Result get_path(std::uint32_t index, std::uint32_t size, char* buffer) override;
    krbkalod::Result get_result(void* record16) override;
    krbkalod::Result set_flag(std::uint8_t flag) override;
    void destroy(std::uint32_t flags) override;
    krbkalod::Result wait_for_end(std::uint32_t timeout_ms) override;

    CnString destination_folder() const;

private:
    CImageDownloader2();
    ~CImageDownloader2();
    void run();
    void copy(DestinationRun& work);
    std::uint64_t file_size(CnString const& address);
    enum class Required { No, Yes };
    void copy_file(
        CnString const& source, CnString const& target_location, Required required, DestinationRun& work);

    InetSession m_session;
    CDocumentLocation m_source;
    CDocumentLocation m_destination;
    CnString m_location_text;
    bool m_multi_page { false };
    std::uint8_t m_flag2 { 0 };
    std::uint32_t m_value { 0 };
    std::atomic<std::uint8_t> m_option { 0 };
    std::atomic<bool> m_stopping { false };
    std::mutex m_control; // the job's own lock: start() and stop() one at a time

    mutable std::mutex m_lock; // guards the counters and the paths
    std::uint64_t m_done { 0 };
    std::uint64_t m_total { 1 };
    CnString m_paths[2];
    JobStatus m_status;

    JobThread m_thread; // last: stopped first
};
