/*
 * Implements an in-memory property bag over an ordered vector of name/value pairs, and a
 * byte-vector stream whose reads advance a cursor while writes always append.
 */
#include "platform/com/property_bag.h"

#include <cstring>

namespace platform::com {

Ptr<PropertyBag> PropertyBag::create()
{
    return make_object<PropertyBag>();
}

Variant const* PropertyBag::find(std::u16string_view name) const
{
    // Linear scan returning the first match, so a lookup costs one name comparison per stored
    // entry.
    for (auto const& [key, value] : m_entries)
        if (detail::same_member_name(key, name)) return &value;
    return nullptr;
}

HRESULT PropertyBag::Read(char16_t const* name, VARIANT* value)
{
    if (!name || !value) return E_POINTER;
    Variant const* found = find(name);
    if (!found) return E_INVALIDARG;
    VARTYPE wanted = value->vt;
    if (wanted == VT_EMPTY) return variant_copy(*value, found->get());
    // VT_EMPTY asked for the value as stored; otherwise the conversion goes into a temporary,
    // leaving the caller's VARIANT untouched on failure, and only on success is its old content
    // cleared and replaced.
    VARIANT converted {};
    HRESULT hr = variant_change_type(converted, found->get(), 0, wanted);
    if (FAILED(hr)) return hr;
    variant_clear(*value);
    *value = converted;
    return S_OK;
}

HRESULT PropertyBag::Write(char16_t const* name, VARIANT* value)
{
    if (!name || !value) return E_POINTER;
    Variant copy(*value);
    for (auto& [key, old] : m_entries) {
        // An existing name keeps its slot and spelling and only its value changes: writing "Src"
        // then "SRC" leaves one entry named "Src".
        if (detail::same_member_name(key, name)) {
            old = std::move(copy);
            return S_OK;
        }
    }
    m_entries.emplace_back(name, std::move(copy));
    return S_OK;
}

Ptr<MemoryStream> MemoryStream::create(std::vector<std::byte> bytes)
{
    return make_object<MemoryStream>(std::move(bytes));
}

HRESULT MemoryStream::Read(void* data, std::uint32_t size, std::uint32_t* read)
{
    if (!data && size) return E_POINTER;
    // At the end n is 0; the call still succeeds and *read reports 0.
    std::size_t n = std::min<std::size_t>(size, m_bytes.size() - m_read);
    if (n) std::memcpy(data, m_bytes.data() + m_read, n);
    m_read += n;
    if (read) *read = static_cast<std::uint32_t>(n);
    return S_OK;
}

HRESULT MemoryStream::Write(void const* data, std::uint32_t size, std::uint32_t* written)
{
    if (!data && size) return E_POINTER;
    auto const* p = static_cast<std::byte const*>(data);
    try {
        // Appends after the existing bytes whatever the read position.
        m_bytes.insert(m_bytes.end(), p, p + size);
    } catch (std::bad_alloc const&) {
        return E_OUTOFMEMORY;
    }
    if (written) *written = size;
    return S_OK;
}

} // namespace platform::com
