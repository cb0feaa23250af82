#pragma once

#include "platform/com/error_info.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

// Automation: members called by number (DISPID) or looked up by name, with their arguments in
// a DISPPARAMS array in the platform's reversed order (the last argument first).
//
// An object implements IDispatch through a table of its members (DispatchTable<T>): each entry
// binds a DISPID and a name to the object's own methods, and dispatch_invoke() converts the
// arguments (variant_change_type), finds out-parameters (VT_BYREF arguments, or the return
// value when the caller leaves the last one out), and reports failures as the platform does.
namespace platform::com {

using DISPID = std::int32_t;
using LCID = std::uint32_t;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
inline constexpr DISPID DISPID_AMBIENT_DISPLAYNAME = -702;
inline constexpr DISPID DISPID_AMBIENT_FORECOLOR = -704;
inline constexpr DISPID DISPID_AMBIENT_LOCALEID = -705;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 8;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;

struct DISPPARAMS {
    VARIANT* rgvarg { nullptr }; // the arguments, last first
    DISPID* rgdispidNamedArgs { nullptr };
    std::uint32_t cArgs { 0 };
    std::uint32_t cNamedArgs { 0 };
};

struct EXCEPINFO {
    std::uint16_t wCode { 0 };
    std::uint16_t wReserved { 0 };
    BSTR bstrSource { nullptr };
    BSTR bstrDescription { nullptr };
    BSTR bstrHelpFile { nullptr };
    std::uint32_t dwHelpContext { 0 };
    void* pvReserved { nullptr };
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*) { nullptr };
    HRESULT scode { S_OK };
};
// Frees the strings of `info` and zeroes it.
void clear_excep_info(EXCEPINFO& info);
// Error information made from a filled EXCEPINFO (its description, source and scode).
Ptr<IErrorInfo> error_info_from(EXCEPINFO const& info);

// The dispatch interface. (Type information is not offered: there are no type libraries here.)
struct IDispatch : IUnknown {
    static constexpr IID iid = guid("00020400-0000-0000-C000-000000000046");
    // The DISPID of names[0] (compared without regard to ASCII case); names of parameters are
    // not known and give DISPID_UNKNOWN with DISP_E_UNKNOWNNAME.
    virtual HRESULT GetIDsOfNames(
        IID const& riid, char16_t const* const* names, std::uint32_t count, LCID lcid, DISPID* ids)
        = 0;
    // Calls member `id` as a method or property get or put (`flags`). A failing member gives
    // DISP_E_EXCEPTION with `excep_info` filled (scode and the member's error description), or
    // its own HRESULT when `excep_info` is null. `arg_err` receives the index (in rgvarg) of an
    // argument that did not convert.
    virtual HRESULT Invoke(DISPID id, IID const& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* excep_info, std::uint32_t* arg_err)
        = 0;
};

// Invokes a member with `args` in their natural order (reversed here into DISPPARAMS). For
// puts the one argument becomes the named DISPID_PROPERTYPUT argument. Answers the member's
// HRESULT (the scode of DISP_E_EXCEPTION, whose description then becomes the thread's error
// information).
HRESULT invoke_by_id(IDispatch* target, DISPID id, std::uint16_t flags, std::span<Variant const> args,
    VARIANT* result = nullptr);
// GetIDsOfNames for one name.
HRESULT dispid_of_name(IDispatch* target, std::u16string_view name, DISPID* id);

// Calls one member: converts the arguments, calls, hands out the out-values. `ran` tells a
// failure of the member itself from one of its arguments.
template<typename T>
using DispatchInvoker
    = HRESULT (*)(T& self, DISPPARAMS const& params, VARIANT* result, std::uint32_t* arg_err, bool* ran);

template<typename T>
struct DispatchMember {
    DISPID id { DISPID_UNKNOWN };
    std::u16string_view name;
    DispatchInvoker<T> get { nullptr };
    DispatchInvoker<T> put { nullptr };
    DispatchInvoker<T> method { nullptr };
};

namespace detail {

template<typename M>
struct MemberTraits;
template<typename C, typename... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
    using Args = std::tuple<A...>;
    static constexpr std::size_t count = sizeof...(A);
};

// An interface pointer parameter (IDispatch*, IUnknown* or any interface derived from them).
template<typename A>
constexpr bool is_interface_pointer
    = std::is_pointer_v<A>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<A>>;

// A parameter through which the member hands a value out: a pointer to a value (int32_t*,
// BSTR*, IKaRect**, VARIANT*, ...), but not a string or an interface passed in.
template<typename A>
constexpr bool is_out_param = std::is_pointer_v<A> && !std::is_same_v<A, BSTR> && !is_interface_pointer<A>;

template<typename V>
constexpr VARTYPE vt_of()
{
    if constexpr (std::is_same_v<V, std::int16_t>)
        return VT_I2;
    else if constexpr (std::is_same_v<V, std::int32_t>)
        return VT_I4;
    else if constexpr (std::is_same_v<V, std::uint32_t>)
        return VT_UI4;
    else if constexpr (std::is_same_v<V, double>)
        return VT_R8;
    else if constexpr (std::is_same_v<V, float>)
        return VT_R4;
    else if constexpr (std::is_same_v<V, VARIANT_BOOL>)
        return VT_BOOL;
    else if constexpr (std::is_same_v<V, BSTR>)
        return VT_BSTR;
    else if constexpr (is_interface_pointer<V> && std::is_base_of_v<IDispatch, std::remove_pointer_t<V>>)
        return VT_DISPATCH;
    else if constexpr (is_interface_pointer<V>)
        return VT_UNKNOWN;
    else
        static_assert(sizeof(V) == 0, "no automation type for this parameter");
}

template<typename V>
V value_of(VARIANT const& v)
{
    if constexpr (std::is_same_v<V, std::int16_t>)
        return v.iVal;
    else if constexpr (std::is_same_v<V, std::int32_t>)
        return v.lVal;
    else if constexpr (std::is_same_v<V, std::uint32_t>)
        return v.ulVal;
    else if constexpr (std::is_same_v<V, double>)
        return v.dblVal;
    else if constexpr (std::is_same_v<V, float>)
        return v.fltVal;
    else if constexpr (std::is_same_v<V, VARIANT_BOOL>)
        return v.boolVal;
    else
        return v.bstrVal;
}

// Takes over `value` (a string or reference) into a new VARIANT.
template<typename V>
VARIANT variant_of(V value)
{
    VARIANT v {};
    v.vt = vt_of<V>();
    if constexpr (std::is_same_v<V, std::int16_t>)
        v.iVal = value;
    else if constexpr (std::is_same_v<V, std::int32_t>)
        v.lVal = value;
    else if constexpr (std::is_same_v<V, std::uint32_t>)
        v.ulVal = value;
    else if constexpr (std::is_same_v<V, double>)
        v.dblVal = value;
    else if constexpr (std::is_same_v<V, float>)
        v.fltVal = value;
    else if constexpr (std::is_same_v<V, VARIANT_BOOL>)
        v.boolVal = value;
    else if constexpr (std::is_same_v<V, BSTR>)
        v.bstrVal = value;
    else if constexpr (is_interface_pointer<V> && std::is_base_of_v<IDispatch, std::remove_pointer_t<V>>)
        v.pdispVal = static_cast<IDispatch*>(value);
    else
        v.punkVal = static_cast<IUnknown*>(value);
    return v;
}

// One argument on its way into a member: converted from its VARIANT, or (for a pointer
// parameter) the caller's reference or a local for the return value.
template<typename A>
class ArgSlot {
public:
    // `arg` null: the parameter was left out (only allowed for the return value, which then
    // goes to `result`).
    HRESULT load(VARIANT* arg, VARIANT* result)
    {
        if constexpr (std::is_same_v<A, VARIANT>) {
            if (!arg) return DISP_E_PARAMNOTOPTIONAL;
            m_in = (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) ? *arg->pvarVal : *arg;
        } else if constexpr (std::is_same_v<A, VARIANT*>) {
            if (!arg)
                m_direct = result;
            else if (arg->vt == (VT_BYREF | VT_VARIANT))
                m_direct = arg->pvarVal;
            else
                return DISP_E_TYPEMISMATCH;
            return m_direct ? S_OK : E_POINTER;
        } else if constexpr (is_out_param<A>) {
            using V = std::remove_pointer_t<A>;
            if (!arg) {
                m_target = result;
                return S_OK;
            }
            if constexpr (!is_interface_pointer<
                              V> || std::is_same_v<V, IDispatch*> || std::is_same_v<V, IUnknown*>) {
                if (arg->vt == (VT_BYREF | vt_of<V>())) {
                    m_direct = static_cast<A>(arg->byref);
                    return m_direct ? S_OK : E_POINTER;
                }
            }
            if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) {
                m_target = arg->pvarVal;
                return S_OK;
            }
            return DISP_E_TYPEMISMATCH;
        } else {
            if (!arg) return DISP_E_PARAMNOTOPTIONAL;
            HRESULT hr = variant_change_type(m_held.get(), *arg, 0, vt_of<A>());
            if constexpr (is_interface_pointer<A>) {
                // The object as the interface the member takes (null stays null).
                using I = std::remove_pointer_t<A>;
                if (SUCCEEDED(hr) && m_held.get().punkVal) {
                    if (FAILED(m_held.get().punkVal->QueryInterface(uuid_of<I>(), m_interface.put_void())))
                        return DISP_E_TYPEMISMATCH;
                }
            }
            return hr;
        }
        return S_OK;
    }

    A value()
    {
        if constexpr (std::is_same_v<A, VARIANT>)
            return m_in;
        else if constexpr (std::is_same_v<A, VARIANT*>)
            return m_direct;
        else if constexpr (is_out_param<A>)
            return m_direct ? m_direct : &m_local;
        else if constexpr (is_interface_pointer<A>)
            return m_interface.get();
        else
            return value_of<A>(m_held.get());
    }

    // After the call: hands an out value to where the caller wants it (only after success).
    void finish(bool succeeded)
    {
        if constexpr (is_out_param<A> && !std::is_same_v<A, VARIANT*>) {
            if (m_direct) return;
            Variant out = Variant::adopt(variant_of(m_local));
            m_local = {};
            if (!succeeded || !m_target) return;
            variant_clear(*m_target);
            *m_target = out.release();
        }
    }

private:
    struct None { };
    using Local = std::conditional_t<is_out_param<A>, std::remove_pointer_t<A>, None>;
    using Interface = std::conditional_t<is_interface_pointer<A>, std::remove_pointer_t<A>, IUnknown>;
    Variant m_held;
    VARIANT m_in {};
    A m_direct {};
    Local m_local {};
    VARIANT* m_target { nullptr };
    Ptr<Interface> m_interface;
};

template<typename Tuple>
struct SlotsOf;
template<typename... A>
struct SlotsOf<std::tuple<A...>> {
    using type = std::tuple<ArgSlot<A>...>;
};

HRESULT failure_of_current_exception();

template<typename T, auto Member>
HRESULT invoke_member(
    T& self, DISPPARAMS const& params, VARIANT* result, std::uint32_t* arg_err, bool* ran, bool is_put)
{
    using Traits = MemberTraits<decltype(Member)>;
    constexpr std::size_t n = Traits::count;
    constexpr bool has_retval = [] {
        if constexpr (n == 0)
            return false;
        else
            return is_out_param<std::tuple_element_t<n - 1, typename Traits::Args>>;
    }();
    std::uint32_t const given = params.cArgs;
    if (!(given == n || (has_retval && !is_put && given + 1 == n))) return DISP_E_BADPARAMCOUNT;

    typename SlotsOf<typename Traits::Args>::type slots;
    HRESULT hr = S_OK;
    auto load_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        if (FAILED(hr)) return;
        VARIANT* arg = I < given ? &params.rgvarg[given - 1 - I] : nullptr;
        hr = std::get<I>(slots).load(arg, result);
        if (FAILED(hr) && arg && arg_err) *arg_err = std::uint32_t(given - 1 - I);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        (load_one(std::integral_constant<std::size_t, I> {}), ...);
    }
    (std::make_index_sequence<n> {});
    if (FAILED(hr)) return hr;
    *ran = true;
    try {
        hr = std::apply([&](auto&... slot) { return (self.*Member)(slot.value()...); }, slots);
    } catch (...) {
        hr = failure_of_current_exception();
    }
    std::apply([&](auto&... slot) { (slot.finish(SUCCEEDED(hr)), ...); }, slots);
    return hr;
}

template<typename T, auto Member>
HRESULT invoke_get(T& self, DISPPARAMS const& params, VARIANT* result, std::uint32_t* arg_err, bool* ran)
{
    return invoke_member<T, Member>(self, params, result, arg_err, ran, false);
}

template<typename T, auto Member>
HRESULT invoke_put(T& self, DISPPARAMS const& params, VARIANT* result, std::uint32_t* arg_err, bool* ran)
{
    return invoke_member<T, Member>(self, params, nullptr, arg_err, ran, true);
}

} // namespace detail

// Entries of a DispatchTable<T>.
template<typename T>
struct Dispatch {
    // A property with a get (HRESULT get_X(V*)) and, unless Put is nullptr, a put
    // (HRESULT put_X(V)).
    template<auto Get, auto Put = nullptr>
    static constexpr DispatchMember<T> property(DISPID id, std::u16string_view name)
    {
        DispatchMember<T> m { id, name };
        m.get = &detail::invoke_get<T, Get>;
        if constexpr (!std::is_same_v<decltype(Put), std::nullptr_t>) m.put = &detail::invoke_put<T, Put>;
        return m;
    }
    // A method; a last pointer parameter is its return value when the caller leaves it out.
    template<auto Method>
    static constexpr DispatchMember<T> method(DISPID id, std::u16string_view name)
    {
        DispatchMember<T> m { id, name };
        m.method = &detail::invoke_get<T, Method>;
        return m;
    }
};

template<typename T>
using DispatchTable = std::span<DispatchMember<T> const>;

// The body of IDispatch::Invoke for an object with `table`.
template<typename T>
HRESULT dispatch_invoke(T& self, DispatchTable<T> table, DISPID id, std::uint16_t flags, DISPPARAMS* params,
    VARIANT* result, EXCEPINFO* excep_info, std::uint32_t* arg_err);
// The body of IDispatch::GetIDsOfNames for `table`.
template<typename T>
HRESULT dispatch_ids_of_names(
    DispatchTable<T> table, char16_t const* const* names, std::uint32_t count, DISPID* ids);

namespace detail {

// The checks of dispatch_invoke that need no table: named arguments only for puts, and only
// DISPID_PROPERTYPUT.
HRESULT check_dispatch_params(DISPPARAMS const& params, std::uint16_t flags, bool* is_put);
// A member's failure as DISP_E_EXCEPTION with `excep_info` filled (when given).
HRESULT finish_dispatch(HRESULT hr, bool ran, EXCEPINFO* excep_info);
bool same_member_name(std::u16string_view a, std::u16string_view b);

} // namespace detail

template<typename T>
HRESULT dispatch_invoke(T& self, DispatchTable<T> table, DISPID id, std::uint16_t flags, DISPPARAMS* params,
    VARIANT* result, EXCEPINFO* excep_info, std::uint32_t* arg_err)
{
    DISPPARAMS none {};
    if (!params) params = &none;
    bool is_put = false;
    if (HRESULT hr = detail::check_dispatch_params(*params, flags, &is_put); FAILED(hr)) return hr;
    for (auto const& member : table) {
        if (member.id != id) continue;
        DispatchInvoker<T> invoker = nullptr;
        if (is_put)
            invoker = member.put;
        else if ((flags & DISPATCH_METHOD) && member.method)
            invoker = member.method;
        else if (flags & DISPATCH_PROPERTYGET)
            invoker = member.get ? member.get : member.method;
        if (!invoker) return DISP_E_MEMBERNOTFOUND;
        VARIANT ignored {};
        if (result) variant_clear(*result);
        bool ran = false;
        HRESULT hr = invoker(self, *params, result ? result : &ignored, arg_err, &ran);
        variant_clear(ignored);
        return detail::finish_dispatch(hr, ran, excep_info);
    }
    return DISP_E_MEMBERNOTFOUND;
}

template<typename T>
HRESULT dispatch_ids_of_names(
    DispatchTable<T> table, char16_t const* const* names, std::uint32_t count, DISPID* ids)
{
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    std::u16string_view name = names[0] ? std::u16string_view(names[0]) : std::u16string_view {};
    for (auto const& member : table) {
        if (detail::same_member_name(member.name, name)) {
            ids[0] = member.id;
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

// Implements IDispatch for class T from its table, on top of `Base` (an Object or Extend with a
// dual interface): T derives from Dispatchable<T, Base> and offers
//   static DispatchTable<T> dispatch_table();
template<typename T, typename Base>
class Dispatchable : public Base {
public:
    HRESULT GetIDsOfNames(
        IID const&, char16_t const* const* names, std::uint32_t count, LCID, DISPID* ids) override
    {
        return dispatch_ids_of_names<T>(T::dispatch_table(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, IID const&, LCID, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excep_info, std::uint32_t* arg_err) override
    {
        return dispatch_invoke<T>(
            static_cast<T&>(*this), T::dispatch_table(), id, flags, params, result, excep_info, arg_err);
    }

protected:
    using Base::Base;
};

} // namespace platform::com
