#pragma once

#include "platform/com/ole_interfaces.h"
#include "platform/com/unknown.h"
#include "platform/gdi/records.h"
#include "viewer/layer/layer_image.h"
#include "viewer/layer/layer_interfaces.h"
#include "viewer/layer/object_safety.h"

#include <cstdint>

// The image widget (class id CLSID_Widy, ProgID "pexoViewer.Widy.1"): one tiled image drawn
// into a host's device context at a view the host chooses. The host gives it a style (image
// address, background, transparency) and its IWidyHost through ParseStyle, calls Update at its
// own pace to advance the loading, and Draw to paint. Update tells the host through
// IWidyHost::OnWidgetDrawn when loaded tiles wait to be drawn. Host's thread only.
class Widy final : public platform::com::Object<pexo::IWidy, pexo::ILayerItem, platform::com::IObjectSafety> {
public:
    using HRESULT = platform::com::HRESULT;

    static constexpr std::uint32_t kUnloadWaitMs = 10000;
    static constexpr std::uint32_t kFailedStartWaitMs = 1000;

    HRESULT FinalConstruct() override;
    void FinalRelease() override;

    // IWidy
    HRESULT Draw(pexo::WidyDrawParams const* params, pexo::LayerResultPair* result) override;
    bool Query(std::int32_t, std::int32_t) override { return false; }
    bool ParseStyle(platform::com::IUnknown* host, char16_t const* style) override;
    bool GetHostFlag() override { return m_host_flag; }
    bool SetHostFlag(std::int32_t value) override { return m_host_flag = value != 0; }
    std::int32_t Update(std::int32_t, std::int32_t) override;

    // ILayerItem: the host's answer; false without a host.
    bool ShouldStop() override;

    // IObjectSafety
    HRESULT GetInterfaceSafetyOptions(
        platform::com::IID const& id, std::uint32_t* supported, std::uint32_t* enabled) override;
    HRESULT SetInterfaceSafetyOptions(
        platform::com::IID const& id, std::uint32_t mask, std::uint32_t enabled) override;

    // Loads the image at `address`: E_INVALIDARG (state failed) for an empty, relative or
    // otherwise unusable address; E_FAIL when it cannot be opened (state idle); else S_OK,
    // state opening.
    HRESULT OpenImage(char16_t const* address);
    void Unload();
    void SetBackground(platform::gdi::COLORREF colour);
    platform::gdi::COLORREF GetBackground() const { return m_background; }

    std::int32_t state() const { return m_image.state(); }
    CLayerImage& image() { return m_image; }

private:
    friend struct platform::com::ObjectAccess;
    Widy() = default;

    CLayerImage m_image;
    platform::gdi::COLORREF m_background { 0x808080 };
    bool m_host_flag { true };
    platform::com::Ptr<pexo::IWidyHost> m_host;
    CObjectSafety m_safety;
};
