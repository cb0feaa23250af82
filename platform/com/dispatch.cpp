/*
 * Calls an object's members through IDispatch from the caller's side, and holds the table-free
 * helpers that the dispatch templates use when serving such calls. invoke_by_id puts the arguments
 * into DISPPARAMS and turns DISP_E_EXCEPTION into the member's own scode plus thread error
 * information. finish_dispatch does the reverse when serving a call: it moves the thread's error
 * information into EXCEPINFO.
 */
#include "platform/com/dispatch.h"

#include <vector>

namespace platform::com {

void clear_excep_info(EXCEPINFO& info)
{
    free_string(info.bstrSource);
    free_string(info.bstrDescription);
    free_string(info.bstrHelpFile);
    info = EXCEPINFO {};
}

Ptr<IErrorInfo> error_info_from(EXCEPINFO const& info)
{
    return create_error_info(string_view(info.bstrDescription), IID_NULL, string_view(info.bstrSource));
}

HRESULT invoke_by_id(
    IDispatch* target, DISPID id, std::uint16_t flags, std::span<Variant const> args, VARIANT* result)
{
    if (!target) return E_POINTER;
    std::vector<VARIANT> reversed;
    reversed.reserve(args.size());
    // DISPPARAMS holds the last argument first, so args (a, b) become rgvarg {b, a}.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(it->get());
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params { reversed.data(), nullptr, static_cast<std::uint32_t>(reversed.size()), 0 };
    // A put must carry its value as the named argument DISPID_PROPERTYPUT; check_dispatch_params
    // rejects a put without it with DISP_E_PARAMNOTFOUND.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &put_id;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep {};
    std::uint32_t arg_err = 0;
    HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, &arg_err);
    if (hr == DISP_E_EXCEPTION) {
        // A deferred fill-in has to run before scode and the description are read.
        if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
        // A DISP_E_EXCEPTION whose scode is not a failure still answers as a failure, E_FAIL.
        hr = FAILED(excep.scode) ? excep.scode : E_FAIL;
        set_error_info(error_info_from(excep));
    }
    // Runs on every path; an EXCEPINFO that Invoke left untouched has only null strings to free.
    clear_excep_info(excep);
    return hr;
}

HRESULT dispid_of_name(IDispatch* target, std::u16string_view name, DISPID* id)
{
    if (!target || !id) return E_POINTER;
    std::u16string text(name);
    char16_t const* names[] = { text.c_str() };
    return target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

namespace detail {

HRESULT failure_of_current_exception()
{
    try {
        // Rethrows the exception now being handled, so this must be called only inside a catch
        // block, as invoke_member does.
        throw;
    } catch (std::bad_alloc const&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT check_dispatch_params(DISPPARAMS const& params, std::uint16_t flags, bool* is_put)
{
    if (params.cArgs && !params.rgvarg) return E_INVALIDARG;
    *is_put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (*is_put) {
        if (params.cNamedArgs != 1 || !params.rgdispidNamedArgs
            || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
    } else if (params.cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT finish_dispatch(HRESULT hr, bool ran, EXCEPINFO* excep_info)
{
    // A failure before the member ran, such as a bad argument count or a failed conversion, is
    // returned as it is, with arg_err already set by the invoker.
    if (SUCCEEDED(hr) || !ran || !excep_info) return hr;
    clear_excep_info(*excep_info);
    excep_info->scode = hr;
    if (Ptr<IErrorInfo> info = get_error_info()) {
        info->GetDescription(&excep_info->bstrDescription);
        info->GetSource(&excep_info->bstrSource);
        set_error_info(info); // still there for a caller that asks the thread
    }
    return DISP_E_EXCEPTION;
}

bool same_member_name(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        // Only ASCII A–Z is folded, so "Name" and "NAME" match, but other letters must agree
        // exactly.
        if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace detail

} // namespace platform::com
