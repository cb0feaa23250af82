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

namespace comtest {

inline constexpr CLSID CLSID_TestControl = guid("6B1F52B0-3C1D-4E8B-9A57-0D2C4E6F8A11");
inline constexpr char16_t kControlProgId[] = u"ComTest.Control.1";
inline constexpr IID DIID_ControlEvents = guid("6B1F52B2-3C1D-4E8B-9A57-0D2C4E6F8A11");
inline constexpr DISPID DISPID_Event = 8; // (source VT_DISPATCH, id VT_I4, p1 and p2 VT_BYREF | VT_VARIANT)

// A small windowed control on the control base.
struct ITestControl : IDispatch {
    static constexpr IID iid = guid("6B1F52B1-3C1D-4E8B-9A57-0D2C4E6F8A11");
    using Base = IDispatch;
    virtual HRESULT get_Text(BSTR* value) = 0; // 1, persisted; asks OnRequestEdit, tells OnChanged
    virtual HRESULT put_Text(BSTR value) = 0;
    virtual HRESULT get_Level(std::int16_t* value) = 0; // 2, persisted; 0..7 else E_INVALIDARG
    virtual HRESULT put_Level(std::int16_t value) = 0;
    virtual HRESULT get_Scale(double* value) = 0; // 3, persisted
    virtual HRESULT put_Scale(double value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0; // 4, persisted
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    // 5: the host's absolute form of `relative`; 0x80040200 "Invalid Mesh Image URL." without
    // a bind host.
    virtual HRESULT ResolveUrl(BSTR relative, BSTR* absolute) = 0;
    // 6: opens `url` in a new browser window ("_BLANK"); S_FALSE without a web browser.
    virtual HRESULT OpenPage(BSTR url) = 0;
    // 7: fires Event(this, id, p1 = id * 2 VT_I4, p2 empty); answers the firing's result.
    virtual HRESULT Raise(std::int32_t id) = 0;
    virtual HRESULT get_AmbientBackColor(std::int32_t* value) = 0; // 8, get only
    virtual HRESULT get_PaintCount(std::int32_t* value) = 0; // 9, get only
    virtual HRESULT get_Log(BSTR* value) = 0; // 10: the window messages it handled
};

} // namespace comtest
