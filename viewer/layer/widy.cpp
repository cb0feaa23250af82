#include "viewer/layer/widy.h"

#include "foundation/strings/cn_options.h"
#include "foundation/strings/text_conversions.h"
#include "viewer/common/image_address.h"

#include <vector>

using namespace platform::com;
using platform::gdi::Rect;

HRESULT Widy::FinalConstruct()
{
    m_background = m_image.renderer().GetBackground();
    m_image.set_state(pexo::kLayerIdle);
    m_host_flag = true;
    return S_OK;
}

void Widy::FinalRelease()
{
    Unload();
    m_host.reset();
}

bool Widy::ParseStyle(IUnknown* host, char16_t const* style)
{
    // Letting go of the previous host may drop the host's reference to this widget.
    Ptr<Widy> self(this);
    m_host = query<pexo::IWidyHost>(host);
    CnOptions options(wide_to_ansi(style ? style : u"").c_str());
    CnString text;
    options.get(text, "bg_color|background-color|backcolor", "#808080");
    SetBackground(parse_color(text.c_str()));
    options.get(text, "transparent", "false");
    m_image.renderer().SetTransparent(parse_bool(text.c_str()));
    CnString address;
    options.get(address, "imageurl", "");
    m_image.renderer().SetResampleFunc(CnOptions("/resample_func=resp"));
    return SUCCEEDED(OpenImage(CnWString(address).c_str()));
}

HRESULT Widy::OpenImage(char16_t const* address)
{
    m_image.set_state(pexo::kLayerIdle);
    CnUrl url;
    url.assign(address ? address : u"", CnUrlKind::Folder);
    // No host document to resolve a relative address against: only absolute ones.
    auto normalised = url.is_empty() ? std::nullopt : normalise_image_address(address, nullptr);
    if (!normalised) {
        m_image.set_state(pexo::kLayerFailed);
        return E_INVALIDARG;
    }
    return m_image.Open(*normalised, kFailedStartWaitMs);
}

void Widy::Unload()
{
    m_image.Unload(kUnloadWaitMs);
}

void Widy::SetBackground(platform::gdi::COLORREF colour)
{
    m_background = colour;
    m_image.renderer().SetBackground(colour);
}

std::int32_t Widy::Update(std::int32_t, std::int32_t)
{
    // The host may release its last reference to the widget while it is told.
    Ptr<Widy> self(this);
    if (m_image.state() != pexo::kLayerDrawn) return m_image.Advance();
    // Tiles finished in either pool wait for a draw: the host is asked to draw again.
    if (!m_image.renderer().HasNoDone() && m_host) m_host->OnWidgetDrawn(identity());
    return m_image.state();
}

HRESULT Widy::Draw(pexo::WidyDrawParams const* params, pexo::LayerResultPair* result)
{
    if (result) *result = { 0, 1 };
    if (!params || !params->dc) return E_POINTER;
    // The paint asks the host whether to stop after each tile; the host may release its last
    // reference to the widget while it answers.
    Ptr<Widy> self(this);
    auto& dc = *params->dc;
    auto& renderer = m_image.renderer();
    if (params->target.is_empty()) return S_OK;
    if (m_image.state() != pexo::kLayerDrawn || !renderer.IsReady()) {
        renderer.FillBackground(dc, params->target);
        return S_OK;
    }
    std::vector<Rect> clips;
    if (params->clip_count > 0 && params->clips)
        clips.assign(params->clips, params->clips + params->clip_count);
    else
        clips.push_back(params->target);
    renderer.SetViewRect(params->target);
    renderer.SetCentre(params->x, params->y);
    renderer.SetScale(params->scale);
    renderer.TakeDoneRegion();
    bool const resample = params->mode == pexo::kWidyModeResample;
    renderer.SetUseResampler(resample);
    pexo::LayerResultPair pair;
    renderer.Paint(dc, this, resample, clips, &pair);
    if (result) *result = pair;
    return S_OK;
}

bool Widy::ShouldStop()
{
    return m_host && m_host->ShouldStop();
}

HRESULT Widy::GetInterfaceSafetyOptions(IID const& id, std::uint32_t* supported, std::uint32_t* enabled)
{
    return m_safety.Get(*identity(), id, supported, enabled);
}

HRESULT Widy::SetInterfaceSafetyOptions(IID const& id, std::uint32_t mask, std::uint32_t enabled)
{
    return m_safety.Set(*identity(), id, mask, enabled);
}
