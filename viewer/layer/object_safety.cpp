/*
 * Answers a scripting host's safety-option queries for one object: a query succeeds only when the
 * object itself answers the asked interface, and every such interface shares one set of enabled
 * bits.
 */
#include "viewer/layer/object_safety.h"

using namespace platform::com;

namespace {

// Probes `id` with QueryInterface and releases the reference straight away, so the check leaves
// the object's count unchanged.
HRESULT answers(IUnknown& self, IID const& id)
{
    void* out = nullptr;
    if (FAILED(self.QueryInterface(id, &out)) || !out) return E_NOINTERFACE;
    static_cast<IUnknown*>(out)->Release();
    return S_OK;
}

} // namespace

HRESULT CObjectSafety::Get(
    IUnknown& self, IID const& id, std::uint32_t* supported, std::uint32_t* enabled) const
{
    if (!supported || !enabled) return E_POINTER;
    *supported = 0;
    *enabled = 0;
    if (HRESULT hr = answers(self, id); FAILED(hr)) return hr;
    *supported = kSupported;
    *enabled = m_enabled;
    return S_OK;
}

HRESULT CObjectSafety::Set(IUnknown& self, IID const& id, std::uint32_t mask, std::uint32_t enabled)
{
    if (HRESULT hr = answers(self, id); FAILED(hr)) return hr;
    if (mask & ~kSupported) return E_FAIL;
    // Only bits in `mask` change; for example, enabled 01, mask 11, new 10 gives (01 & ~11) | (11
    // & 10) = 10.
    m_enabled = (m_enabled & ~mask) | (mask & enabled);
    return S_OK;
}
