#pragma once

#include "platform/com/ole_interfaces.h"

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

// A host's containers for a control's saved state: a property bag that keeps names in the order
// they were written (names compare without regard to ASCII case), and a stream over bytes in
// memory. Single-threaded.
namespace platform::com {

class PropertyBag final : public Object<IPropertyBag> {
public:
    static Ptr<PropertyBag> create();

    HRESULT Read(char16_t const* name, VARIANT* value) override;
    HRESULT Write(char16_t const* name, VARIANT* value) override;

    // The names and values in the order first written.
    std::vector<std::pair<std::u16string, Variant>> const& entries() const { return m_entries; }
    Variant const* find(std::u16string_view name) const;

private:
    friend struct platform::com::ObjectAccess;
    PropertyBag() = default;
    std::vector<std::pair<std::u16string, Variant>> m_entries;
};

class MemoryStream final : public Object<IStream> {
public:
    // A stream that reads `bytes` from the start and writes after them.
    static Ptr<MemoryStream> create(std::vector<std::byte> bytes = {});

    HRESULT Read(void* data, std::uint32_t size, std::uint32_t* read) override;
    HRESULT Write(void const* data, std::uint32_t size, std::uint32_t* written) override;

    std::vector<std::byte> const& bytes() const { return m_bytes; }
    std::size_t read_position() const { return m_read; }

private:
    friend struct platform::com::ObjectAccess;
    explicit MemoryStream(std::vector<std::byte> bytes)
        : m_bytes(std::move(bytes))
    { }
    std::vector<std::byte> m_bytes;
    std::size_t m_read { 0 };
};

} // namespace platform::com
