#pragma once

#include "platform/com/unknown.h"

#include <atomic>
#include <new>

// Class factories: the object a module hands out for each class it serves, which makes
// instances of that class.
namespace platform::com {

struct IClassFactory : IUnknown {
    static constexpr IID iid = guid("00000001-0000-0000-C000-000000000046");
    // A new instance answering `id` in `out`. Aggregation is not offered: a non-null `outer`
    // gives CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* outer, IID const& id, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

// The factory of class T: make_object<T>() (constructor, then FinalConstruct), then
// QueryInterface. Exceptions end at this boundary.
template<typename T>
class ClassFactory final : public Object<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, IID const& id, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        try {
            Ptr<T> object;
            if (HRESULT hr = make_object(object); FAILED(hr)) return hr;
            return object->QueryInterface(id, out);
        } catch (std::bad_alloc const&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT LockServer(bool) override { return S_OK; }

private:
    friend struct platform::com::ObjectAccess;
    ClassFactory() = default;
};

} // namespace platform::com
