#pragma once

// The interfaces of the test module (a shared library loaded through the class registry).

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"

namespace comtest {

using namespace platform::com;

inline constexpr CLSID CLSID_TestCounter = guid("6B1F52A0-3C1D-4E8B-9A57-0D2C4E6F8A11");
inline constexpr char16_t kCounterProgId[] = u"ComTest.Counter.1";
inline constexpr char16_t kCounterIndependentProgId[] = u"ComTest.Counter";

// Events of the counter (a dispatch interface the host implements).
inline constexpr IID DIID_CounterEvents = guid("6B1F52A2-3C1D-4E8B-9A57-0D2C4E6F8A11");
inline constexpr DISPID DISPID_Changed = 1; // (new count VT_I4, source VT_DISPATCH)

struct ICounter : IDispatch {
    static constexpr IID iid = guid("6B1F52A1-3C1D-4E8B-9A57-0D2C4E6F8A11");
    using Base = IDispatch;
    virtual HRESULT get_Count(std::int32_t* value) = 0; // dispid 1
    virtual HRESULT put_Count(std::int32_t value) = 0;
    virtual HRESULT get_Name(BSTR* value) = 0; // dispid 2
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT Add(std::int32_t step, double scale, std::int32_t* total) = 0; // dispid 3
    virtual HRESULT Fail() = 0; // dispid 4: 0x80040200 "Invalid Mesh Image URL."
    virtual HRESULT get_Ready(VARIANT_BOOL* value) = 0; // dispid 5, get only
    virtual HRESULT Describe(VARIANT value, BSTR* text) = 0; // dispid 6
};

} // namespace comtest
