#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

#include <string_view>

// Error information: a failing call leaves a description (and the interface and source that
// failed) for its caller on the calling thread, beside its HRESULT. The caller takes it with
// get_error_info(), which clears it.
namespace platform::com {

struct IErrorInfo : IUnknown {
    static constexpr IID iid = guid("1CF2B120-547D-101B-8E65-08002B2BD119");
    virtual HRESULT GetGUID(GUID* id) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
};

// CreateErrorInfo with its fields filled.
Ptr<IErrorInfo> create_error_info(
    std::u16string_view description, IID const& interface_id = IID_NULL, std::u16string_view source = {});
// SetErrorInfo: replaces the calling thread's error information (null clears it).
void set_error_info(Ptr<IErrorInfo> info);
// GetErrorInfo: takes the calling thread's error information (null when there is none).
Ptr<IErrorInfo> get_error_info();

// Sets error information with `description` and answers `hr`: the way a method fails with a
// text for its caller.
HRESULT report_error(HRESULT hr, std::u16string_view description, IID const& interface_id = IID_NULL);

} // namespace platform::com
