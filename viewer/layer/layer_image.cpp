/*
 * Runs one tiled image for a windowless owner. Open unloads any previous image, starts the header
 * loader and both pools' loaders in the thread group, and asks for the header. The owner then
 * polls Advance, which attaches the renderer once the image is set up. Unload joins every thread
 * before it resets the pools, image and tile memory, so a later Open starts clean.
 */
#include "viewer/layer/layer_image.h"

#include "viewer/image/header_loader.h"

#include <memory>

namespace {

constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFF;

} // namespace

CLayerImage::CLayerImage()
{
    LoadUserSettings(m_settings);
}

CLayerImage::~CLayerImage()
{
    // Unload joins every thread first; only after that are the image and tile memory closed for
    // good rather than left reusable.
    Unload(kNoTimeLimit);
    m_renderer.Detach();
    m_request_pool.Stop();
    m_prefetch_pool.Close();
    m_image.Close(CloseMode::Final);
    m_tile_memory.Close();
}

void CLayerImage::StopThreads(std::uint32_t wait_ms)
{
    // Aborting first lets the loaders leave on their own within wait_ms; the unlimited join then
    // empties the group for the next Open.
    m_threads.abort();
    m_threads.wait(wait_ms);
    // Joined without limit: nothing of this image may run on once it is unloaded.
    m_threads.stop_and_clear(kNoTimeLimit);
}

platform::com::HRESULT CLayerImage::Open(CnUrl const& address, std::uint32_t stop_wait_ms)
{
    m_state = pexo::kLayerIdle;
    m_request.SetURL(address);
    Unload(stop_wait_ms);
    CnUrl url;
    url.assign(m_request.GetURL(), CnUrlKind::File);
    try {
        m_tile_memory.SetBudget(m_settings.CacheMByte);
        auto loader = std::make_unique<CHeaderLoader>();
        CHeaderLoader* header_loader = loader.get();
        std::unique_ptr<XnThread> thread(loader.release());
        // The loader goes in as thread id 1; when the group refuses it, the open is failed below
        // instead of asking for the header.
        if (!m_threads.add(1, thread)) header_loader = nullptr;
        m_request_pool.Start(m_threads, url.is_local() ? kLocalLoaders : kRemoteLoaders);
        m_prefetch_pool.Start(
            m_threads, url.is_internet() ? kInternetPrefetchLoaders : kLocalPrefetchLoaders);
        m_threads.start(2, 0);
        if (header_loader && m_image.Open(&m_tile_memory, &m_request_pool, 0, url)
            && m_image.RequestHeader(*header_loader)) {
            m_state = pexo::kLayerOpening;
            return platform::com::S_OK;
        }
    } catch (...) {
        // Out of memory or threads on the way: as a failed open.
    }
    // Unloads again so that threads started before the failure are joined.
    Unload(stop_wait_ms);
    return platform::com::E_FAIL;
}

void CLayerImage::Unload(std::uint32_t wait_ms)
{
    StopThreads(wait_ms);
    m_renderer.Detach();
    // The pools' own stop: both can start again for the next image.
    m_request_pool.CTileLoaderPool::Stop();
    m_prefetch_pool.CTileLoaderPool::Stop();
    m_image.Close(CloseMode::Reusable);
    m_tile_memory.Reset();
    m_state = pexo::kLayerIdle;
}

std::int32_t CLayerImage::Advance()
{
    switch (m_state) {
    case pexo::kLayerOpening:
        // Stays opening until the image reaches state 1, the set-up state that the renderer's
        // Attach requires.
        if (m_image.state() != 1) break;
        if (m_image.level_count() < 1) {
            m_state = pexo::kLayerFailed;
            break;
        }
        // The pools go to the renderer before Attach, which requests the first tiles through them.
        m_renderer.SetLoaders(&m_request_pool, &m_prefetch_pool, 0);
        if (!m_renderer.Attach(&m_image)) {
            m_state = pexo::kLayerFailed;
            break;
        }
        m_renderer.GetGeometry().SetLevelCount(m_image.level_count());
        m_renderer.SetClamp(false);
        m_state = pexo::kLayerDrawing;
        break;
    case pexo::kLayerDrawing:
        if (m_renderer.IsReady()) m_state = pexo::kLayerDrawn;
        break;
    default:
        break;
    }
    return m_state;
}
