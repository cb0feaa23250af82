/*
 * Keeps one error-information object per thread. report_error builds an ErrorInfo holding owned
 * copies of the description and interface id (source left empty), stores it in the thread-local
 * slot and passes the HRESULT through unchanged. get_error_info hands the object out and empties
 * the slot, so a second call returns null until something is set again.
 */
#include "platform/com/error_info.h"

#include <string>

namespace platform::com {

namespace {

class ErrorInfo final : public Object<IErrorInfo> {
public:
    HRESULT GetGUID(GUID* id) override
    {
        if (!id) return E_POINTER;
        *id = m_interface;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return copy_out(m_source, source); }
    HRESULT GetDescription(BSTR* description) override { return copy_out(m_description, description); }

private:
    friend struct platform::com::ObjectAccess;
    ErrorInfo(std::u16string_view description, IID const& interface_id, std::u16string_view source)
        : m_description(description)
        , m_source(source)
        , m_interface(interface_id)
    { }

    // Allocates a fresh BSTR from the stored text on each call; a null result from the allocator
    // is reported as E_OUTOFMEMORY.
    static HRESULT copy_out(std::u16string const& text, BSTR* out)
    {
        if (!out) return E_POINTER;
        *out = alloc_string_len(text.data(), static_cast<std::uint32_t>(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    std::u16string m_description;
    std::u16string m_source;
    IID m_interface;
};

thread_local Ptr<IErrorInfo> t_error_info;

} // namespace

Ptr<IErrorInfo> create_error_info(
    std::u16string_view description, IID const& interface_id, std::u16string_view source)
{
    return make_object<ErrorInfo>(description, interface_id, source);
}

void set_error_info(Ptr<IErrorInfo> info)
{
    t_error_info = std::move(info);
}

Ptr<IErrorInfo> get_error_info()
{
    return std::exchange(t_error_info, nullptr);
}

HRESULT report_error(HRESULT hr, std::u16string_view description, IID const& interface_id)
{
    set_error_info(create_error_info(description, interface_id));
    return hr;
}

} // namespace platform::com
