#pragma once

#include "foundation/strings/cn_url.h"
#include "foundation/threads/xn_thread_group.h"
#include "platform/com/hresult.h"
#include "viewer/common/user_settings.h"
#include "viewer/common/view_request.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/layer/layer_interfaces.h"
#include "viewer/layer/layer_renderer.h"

#include <cstdint>

// What the image widget and the layer object each own to show one tiled image: a reduced
// viewer without a window. Its thread group holds the header loader (id 1), the request pool's
// loaders (10 and up) and the prefetch pool's (20 and up); the image, its tile memory and the
// layer renderer; and the loading state, which the owner advances by polling Advance() (the
// widget from its host's Update calls, the layer from its ticker). UI thread only; the loader
// threads reach the object only through the image and the pools.
class CLayerImage {
public:
    // Loader threads of the request pool: one for a local image, two over the network.
    static constexpr std::uint32_t kLocalLoaders = 1;
    static constexpr std::uint32_t kRemoteLoaders = 2;
    // Loader threads of the level prefetch pool: one for an image on the internet, where
    // loading the levels around the view ahead of the paint saves round trips; none for a
    // local one, which loads a tile as fast as the paint asks for it.
    static constexpr std::uint32_t kInternetPrefetchLoaders = 1;
    static constexpr std::uint32_t kLocalPrefetchLoaders = 0;

    // Reads the user settings.
    CLayerImage();
    // Unloads and closes everything for good.
    ~CLayerImage();
    CLayerImage(CLayerImage const&) = delete;
    CLayerImage& operator=(CLayerImage const&) = delete;

    // Loads the image at `address` (absolute: local, network, internet or "cdrom:"): the
    // previous image unloaded, the loaders started, the header asked for. S_OK with state
    // opening; E_FAIL when the image cannot be opened or the loaders not started (threads
    // stopped again, state idle).
    platform::com::HRESULT Open(CnUrl const& address, std::uint32_t stop_wait_ms);
    // Stops and joins every loader thread (waiting `wait_ms` for them to leave by themselves
    // first), detaches the renderer, stops the pools, closes the image; state idle.
    void Unload(std::uint32_t wait_ms);
    // One step of the loading: opening -> drawing once the header is read (failed without
    // levels) -> drawn once tile (0, 0) of level 0 is there. Answers the state.
    std::int32_t Advance();

    std::int32_t state() const { return m_state; }
    void set_state(std::int32_t state) { m_state = state; }
    // The image's size in pixels of its finest level (0 before the header).
    double image_width() { return m_image.image_width(); }
    double image_height() { return m_image.image_height(); }
    // Both pools idle: nothing queued and no loader busy.
    bool loaders_idle() const { return m_request_pool.IsIdle() && m_prefetch_pool.IsIdle(); }
    std::uint32_t prefetch_threads() const { return m_prefetch_pool.thread_count(); }
    std::uint32_t request_threads() const { return m_request_pool.thread_count(); }

    CLayerRenderer& renderer() { return m_renderer; }
    CPyramidImage& image() { return m_image; }
    XnThreadGroup& threads() { return m_threads; }
    CUserSettings const& settings() const { return m_settings; }

private:
    void StopThreads(std::uint32_t wait_ms);

    XnThreadGroup m_threads;
    CTileMemory m_tile_memory;
    CPyramidImage m_image;
    CTileRequestPool m_request_pool;
    CLevelPrefetchPool m_prefetch_pool;
    CLayerRenderer m_renderer;
    CViewRequest m_request;
    CUserSettings m_settings;
    std::int32_t m_state { pexo::kLayerIdle };
};
