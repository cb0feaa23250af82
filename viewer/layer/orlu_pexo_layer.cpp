/*
 * Configures, loads and draws the tiled image layer. Init parses a call script and sends each call
 * by name through `m_calls` to a handler that returns 0 on success. The handlers only record
 * state: the image address waits in `m_pending` until the host attaches. Attach then loads it,
 * resolving a relative address through the host's bind host, and (re)starts the ticker whose ticks
 * advance the image. Detach and release unload and join every thread. Draw maps the host's view
 * onto the image with Place and paints through the renderer.
 */
#include "viewer/layer/orlu_pexo_layer.h"

#include "foundation/strings/text_conversions.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "viewer/common/image_address.h"

#include <cmath>
#include <vector>

using namespace platform::com;
using platform::gdi::Rect;

namespace {

// The call's arguments as finite numbers; false for a wrong count or a value that is not.
bool numbers(XnCall const& call, std::size_t count, double* out)
{
    // The count must match exactly: "size 3 4 5" is rejected, not truncated.
    if (call.arguments.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = parse_double(call.arguments[i].c_str());
        // A NaN or infinite result rejects the whole call, so no handler ever stores a non-finite
        // coordinate.
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

} // namespace

DispatchTable<OrluPexoLayer> OrluPexoLayer::dispatch_table()
{
    using D = Dispatch<OrluPexoLayer>;
    // Built once, on the first call; each entry binds a dispid and its script-visible name to a
    // member.
    static DispatchMember<OrluPexoLayer> const table[] = {
        D::property<&OrluPexoLayer::get_visible, &OrluPexoLayer::put_visible>(
            pexo::layer_dispid::visible, u"visible"),
        D::property<&OrluPexoLayer::get_enabled, &OrluPexoLayer::put_enabled>(
            pexo::layer_dispid::enabled, u"enabled"),
        D::method<&OrluPexoLayer::Init>(pexo::layer_dispid::Init, u"Init"),
        D::method<&OrluPexoLayer::_OnTimer>(pexo::layer_dispid::OnTimer, u"_OnTimer"),
    };
    return table;
}

OrluPexoLayer::OrluPexoLayer()
    : m_ticker([this] { _OnTimer(); })
{ }

HRESULT OrluPexoLayer::FinalConstruct()
{
    m_image.set_state(pexo::kLayerIdle);
    m_visible = m_enabled = true;
    m_image.renderer().SetBackground(kDefaultBackground);
    // std::map compares names exactly, so a script call is found only under these spellings.
    m_calls = {
        { "imageurl", &OrluPexoLayer::OnImageUrl },
        { "backstyle", &OrluPexoLayer::OnBackStyle },
        { "backcolor", &OrluPexoLayer::OnBackColor },
        { "size", &OrluPexoLayer::OnSize },
        { "center", &OrluPexoLayer::OnCenter },
        { "location", &OrluPexoLayer::OnLocation },
    };
    m_cx = m_cy = 0;
    m_width = m_height = 10;
    return S_OK;
}

void OrluPexoLayer::FinalRelease()
{
    // Unload joins the ticker and loader threads before the host pointers and handlers go away.
    Unload();
    m_calls.clear();
    m_item_host.reset();
    m_host.reset();
    m_pending = CnString();
}

// ---- Properties and the call script ----

namespace {

HRESULT get_flag(bool flag, VARIANT_BOOL* out)
{
    if (!out) return E_POINTER;
    *out = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

} // namespace

HRESULT OrluPexoLayer::get_visible(VARIANT_BOOL* visible)
{
    return get_flag(m_visible, visible);
}

HRESULT OrluPexoLayer::put_visible(VARIANT_BOOL visible)
{
    // Any nonzero value counts as true, not only VARIANT_TRUE.
    m_visible = visible != 0;
    return S_OK;
}

HRESULT OrluPexoLayer::get_enabled(VARIANT_BOOL* enabled)
{
    return get_flag(m_enabled, enabled);
}

HRESULT OrluPexoLayer::put_enabled(VARIANT_BOOL enabled)
{
    m_enabled = enabled != 0;
    return S_OK;
}

HRESULT OrluPexoLayer::Init(VARIANT InitParam, std::int32_t* Result)
{
    if (!Result) return E_POINTER;
    *Result = 0;
    Variant text;
    // A parameter that cannot become a string is reported through `*Result` = 1 with S_OK, not as
    // a failed call.
    if (FAILED(variant_change_type(text.get(), InitParam, 0, VT_BSTR))) {
        *Result = 1;
        return S_OK;
    }
    XnCallScript script;
    // A null BSTR parses as an empty script, which runs no calls and leaves `*Result` at 0.
    script.parse(wide_to_ansi(text.get().bstrVal ? text.get().bstrVal : u"").c_str());
    for (XnCallPtr const& call : script.calls()) {
        auto const handler = m_calls.find(std::string(call->name.c_str()));
        *Result = handler == m_calls.end() ? 1 : (this->*handler->second)(*call);
        if (*Result != 0) break;
    }
    return S_OK;
}

std::int32_t OrluPexoLayer::OnImageUrl(XnCall const& call)
{
    if (call.arguments.size() != 1 || call.arguments[0].is_empty()) return 1;
    // Only remembered: loading waits for the next attach.
    m_pending = call.arguments[0];
    return 0;
}

std::int32_t OrluPexoLayer::OnBackStyle(XnCall const& call)
{
    if (call.arguments.size() != 1) return 1;
    CnString const& style = call.arguments[0];
    // Case-insensitive; any other word rejects the call and leaves the transparency as it was.
    if (style.compare_nocase(CnString("opaque")) == 0)
        m_image.renderer().SetTransparent(false);
    else if (style.compare_nocase(CnString("transparent")) == 0)
        m_image.renderer().SetTransparent(true);
    else
        return 1;
    return 0;
}

std::int32_t OrluPexoLayer::OnBackColor(XnCall const& call)
{
    if (call.arguments.size() != 1) return 1;
    m_image.renderer().SetBackground(parse_color(call.arguments[0].c_str()));
    return 0;
}

std::int32_t OrluPexoLayer::OnSize(XnCall const& call)
{
    double v[2];
    // `!(v > 0)` rejects zero and negative sizes: "size 0 5" fails.
    if (!numbers(call, 2, v) || !(v[0] > 0) || !(v[1] > 0)) return 1;
    m_width = v[0];
    m_height = v[1];
    return 0;
}

std::int32_t OrluPexoLayer::OnCenter(XnCall const& call)
{
    double v[2];
    if (!numbers(call, 2, v)) return 1;
    m_cx = v[0];
    m_cy = v[1];
    return 0;
}

std::int32_t OrluPexoLayer::OnLocation(XnCall const& call)
{
    double v[4];
    if (!numbers(call, 4, v)) return 1;
    // Corners may come in either order: "location 30 60 10 20" gives w 20, h 40 and centre (20,
    // 40). Two finite corners far apart can still give an infinite difference, which the check
    // below rejects.
    double const w = std::abs(v[2] - v[0]), h = std::abs(v[3] - v[1]);
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return 1;
    m_width = w;
    m_height = h;
    m_cx = (v[0] + v[2]) * 0.5;
    m_cy = (v[1] + v[3]) * 0.5;
    return 0;
}

// ---- Attaching and loading ----

bool OrluPexoLayer::OnMessage(std::uint32_t message, void const* params, void*)
{
    // Resolving an address asks the host, and detaching lets go of it: either may drop the
    // host's last reference to the layer.
    Ptr<OrluPexoLayer> self(this);
    if (message == pexo::kLayerAttach) {
        // An attach without parameters is ignored; every message reports true.
        if (params) Attach(*static_cast<pexo::LayerAttachParams const*>(params));
    } else if (message == pexo::kLayerDetach) {
        Detach();
    }
    return true;
}

void OrluPexoLayer::Attach(pexo::LayerAttachParams const& params)
{
    m_item_host = Ptr<pexo::ILayerItemHost>(params.item_host);
    m_host = Ptr<IUnknown>(params.host);
    // Pending is cleared before loading, so a failed load is not tried again at the next attach.
    if (!m_pending.is_empty()) {
        CnString const address = m_pending;
        m_pending = CnString();
        LoadImage(address);
    }
}

void OrluPexoLayer::Detach()
{
    // Only a loaded, loading or failed image with nothing else pending is remembered, so a
    // reattach reloads it; an address set by Init meanwhile wins.
    if (m_image.state() != pexo::kLayerIdle && m_pending.is_empty()) m_pending = m_loaded;
    Unload();
    m_item_host.reset();
    m_host.reset();
}

HRESULT OrluPexoLayer::LoadImage(CnString const& address)
{
    m_image.set_state(pexo::kLayerIdle);
    CnWString const wide(address);
    // Stays E_INVALIDARG for an empty address or one rejected without calling `resolve`.
    HRESULT failure = E_INVALIDARG;
    // Called for a relative address; records the exact failure so LoadImage can return it.
    auto resolve = [&](CnString const& relative) -> std::optional<CnString> {
        auto provider = query<IServiceProvider>(m_host.get());
        Ptr<IBindHost> bind_host;
        if (!provider) {
            failure = E_NOINTERFACE;
            return std::nullopt;
        }
        if (HRESULT hr = provider->QueryService(SID_SBindHost, IBindHost::iid, bind_host.put_void());
            FAILED(hr) || !bind_host) {
            failure = FAILED(hr) ? hr : E_NOINTERFACE;
            return std::nullopt;
        }
        BSTR absolute = nullptr;
        HRESULT const hr = bind_host->ResolveAddress(CnWString(relative).c_str(), &absolute);
        // Takes ownership so the returned string is freed on every path, also when a failure comes
        // with a string.
        Bstr owned(absolute);
        if (FAILED(hr) || !absolute) {
            failure = FAILED(hr) ? hr : E_FAIL;
            return std::nullopt;
        }
        return CnString(std::u16string(owned.view()).c_str());
    };
    auto url = address.is_empty() ? std::nullopt : normalise_image_address(wide.c_str(), resolve);
    if (!url) {
        m_image.set_state(pexo::kLayerFailed);
        return failure;
    }
    // Stopping first guarantees no tick advances the image while it is reopened; the ticker
    // restarts only after a successful open.
    m_ticker.Stop();
    HRESULT const hr = m_image.Open(*url, kUnloadWaitMs);
    if (SUCCEEDED(hr)) {
        m_loaded = address;
        m_ticker.Start(kTickMs);
    }
    return hr;
}

HRESULT OrluPexoLayer::_OnTimer()
{
    m_image.Advance();
    return S_OK;
}

void OrluPexoLayer::Unload()
{
    // The ticker goes first so no tick reaches the image while it unloads.
    m_ticker.Stop();
    m_image.Unload(kUnloadWaitMs);
}

// ---- Drawing ----

std::optional<OrluPexoLayer::Placement> OrluPexoLayer::Place(Rect const& device, double x1, double y1,
    double x2, double y2, double image_width, double image_height, double cx, double cy, double width,
    double height)
{
    double const vw = x2 - x1, vh = y2 - y1;
    // `!(vw != 0)` also rejects NaN; an inverted view (x2 < x1) is allowed, giving negative scales
    // that the abs below absorbs.
    if (device.is_empty() || !(vw != 0) || !(vh != 0) || !(image_width >= 1) || !(image_height >= 1))
        return std::nullopt;
    double const sx = device.width() / vw, sy = device.height() / vh;
    double const hx = vw * 0.5 + x1, hy = vh * 0.5 + y1;
    // Example: device 200x100 showing (0,0)-(100,50) gives sx = sy = 2; a 400x200 image over a
    // 100x50 box gives s = max(0.5, 0.5) = 0.5.
    double const s = std::max(std::abs(sx * width / image_width), std::abs(sy * height / image_height));
    if (!std::isfinite(s) || !(s > 0)) return std::nullopt;
    // Translation by minus the host view's centre, scaling by (sx / s, sy / s) and translation
    // by minus half the image (whole pixels), applied to the layer's centre and negated: the
    // image point that lands on the device rectangle's centre.
    double const half_w = double(std::int64_t(image_width) / 2),
                 half_h = double(std::int64_t(image_height) / 2);
    Placement p;
    // Continuing the example, hx = 50; with cx = 60, p.x = 200 - 4 * 10 = 160.
    p.x = half_w - (sx / s) * (cx - hx);
    p.y = half_h - (sy / s) * (cy - hy);
    p.scale = s;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return p;
}

bool OrluPexoLayer::OnDraw(
    std::uint32_t message, pexo::LayerDrawParams const* params, pexo::LayerResultPair* result)
{
    // Other messages pass through untouched and report true.
    if (message != pexo::kLayerDraw) return true;
    // The paint asks the item host whether to stop after each tile; the host may release its
    // last reference to the layer while it answers.
    Ptr<OrluPexoLayer> self(this);
    pexo::LayerResultPair pair;
    // Without parameters or a device context nothing is drawn and the default pair is returned.
    bool const drawn = params && params->dc ? Draw(*params, pair) : true;
    if (result) *result = pair;
    return drawn;
}

bool OrluPexoLayer::Draw(pexo::LayerDrawParams const& params, pexo::LayerResultPair& result)
{
    result = {};
    if (!m_visible) return true;
    auto& dc = *params.dc;
    auto& renderer = m_image.renderer();
    if (params.device.is_empty()) return true;
    // Until the image is drawable only the background is filled and the pair is set to { 1, 0 }.
    if (m_image.state() != pexo::kLayerDrawn || !renderer.IsReady()) {
        result = { 1, 0 };
        renderer.FillBackground(dc, params.device);
        return true;
    }
    auto const placement = Place(params.device, params.x1, params.y1, params.x2, params.y2,
        m_image.image_width(), m_image.image_height(), m_cx, m_cy, m_width, m_height);
    if (!placement) {
        renderer.FillBackground(dc, params.device);
        return true;
    }
    renderer.SetViewRect(params.device);
    renderer.SetCentre(placement->x, placement->y);
    renderer.SetScale(placement->scale);
    renderer.TakeDoneRegion();
    dc.set_stretch_blt_mode(platform::gdi::COLORONCOLOR);
    std::vector<Rect> clips;
    // Without a clip list the whole device rectangle is the one clip.
    if (params.clip_count > 0 && params.clips)
        clips.assign(params.clips, params.clips + params.clip_count);
    else
        clips.push_back(params.device);
    bool interrupted = false;
    pexo::LayerResultPair painted;
    // Passing `this` lets the renderer call ShouldStop, which asks the item host after each tile.
    renderer.Paint(dc, this, false, clips, &painted, &interrupted);
    // An interrupted paint discards its partial pair and reports false.
    if (interrupted) {
        result = { 1, 0 };
        return false;
    }
    result = painted;
    return true;
}

bool OrluPexoLayer::ShouldStop()
{
    return m_item_host && m_item_host->ShouldStop();
}

HRESULT OrluPexoLayer::GetInterfaceSafetyOptions(
    IID const& id, std::uint32_t* supported, std::uint32_t* enabled)
{
    // The object's identity is checked, so any interface it answers shares the same enabled bits.
    return m_safety.Get(*identity(), id, supported, enabled);
}

HRESULT OrluPexoLayer::SetInterfaceSafetyOptions(IID const& id, std::uint32_t mask, std::uint32_t enabled)
{
    return m_safety.Set(*identity(), id, mask, enabled);
}
