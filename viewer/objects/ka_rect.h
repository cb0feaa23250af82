#pragma once

#include "platform/com/dispatch.h"
#include "viewer/site/ka_records.h"
#include "viewer/site/ka_viewer_interfaces.h"

#include <cstdint>
#include <string>

namespace pexo {

inline constexpr char kKaRectProgId[] = "pexoViewer.KaRect.1";
inline constexpr char kKaRectVersionIndependentProgId[] = "pexoViewer.KaRect";
inline constexpr char kKaRectFriendlyName[] = "CKaRect Object";

// A rectangle handed between the viewer and its host: four doubles in image pixels, kept as
// given (no normalising). Dual interface; dispids 1-4 are the four edges, 5 and 6 the record
// copies.
struct IKaRect : IDispatch {
    static constexpr IID iid = guid("3AA9DCDF-42D8-495D-83EF-A892E9D4F904");
    using Base = IDispatch;
    virtual HRESULT get_left(double* value) = 0;
    virtual HRESULT put_left(double value) = 0;
    virtual HRESULT get_top(double* value) = 0;
    virtual HRESULT put_top(double value) = 0;
    virtual HRESULT get_right(double* value) = 0;
    virtual HRESULT put_right(double value) = 0;
    virtual HRESULT get_bottom(double* value) = 0;
    virtual HRESULT put_bottom(double value) = 0;
    virtual HRESULT getRect(KaRect* rect) = 0;
    virtual HRESULT setRect(KaRect* rect) = 0;

protected:
    ~IKaRect() = default;
};

} // namespace pexo

// The rectangle object: made by the class factory (all four values 0) or by CreateInstance
// with a rectangle. Any thread may hold it; its calls belong to the thread that uses it.
class CKaRect final : public platform::com::Dispatchable<CKaRect, platform::com::Object<pexo::IKaRect>> {
public:
    using HRESULT = platform::com::HRESULT;

    // A new object holding `rect`, handed out through IKaRect with one reference.
    // E_POINTER for a null `out`, E_OUTOFMEMORY when it cannot be made.
    static HRESULT CreateInstance(pexo::IKaRect** out, KaRect const& rect);

    static platform::com::DispatchTable<CKaRect> dispatch_table();

    HRESULT get_left(double* value) override { return get(value, m_rect.left); }
    HRESULT put_left(double value) override { return put(m_rect.left, value); }
    HRESULT get_top(double* value) override { return get(value, m_rect.top); }
    HRESULT put_top(double value) override { return put(m_rect.top, value); }
    HRESULT get_right(double* value) override { return get(value, m_rect.right); }
    HRESULT put_right(double value) override { return put(m_rect.right, value); }
    HRESULT get_bottom(double* value) override { return get(value, m_rect.bottom); }
    HRESULT put_bottom(double value) override { return put(m_rect.bottom, value); }
    HRESULT getRect(KaRect* rect) override;
    HRESULT setRect(KaRect* rect) override;

private:
    friend struct platform::com::ObjectAccess;
    CKaRect() = default;

    static HRESULT get(double* out, double value);
    static HRESULT put(double& field, double value);

    KaRect m_rect {};
};

// The module's side of the class: its class factory, and its registry keys (ProgIDs,
// "CKaRect Object", apartment threading) naming `module_path` as the server.
platform::com::HRESULT GetKaRectClassObject(platform::com::IID const& id, void** out);
platform::com::HRESULT RegisterKaRectClass(std::string const& module_path);
platform::com::HRESULT UnregisterKaRectClass();
