#include "foundation/values/xn_property_set.h"

#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/streams/stream_writer.h"

bool XnPropertySet::get(uint32_t id, XnValue& value) const
{
    auto const entry = m_values.find(id);
    if (entry == m_values.end()) {
        value.clear();
        return false;
    }
    value = entry->second;
    return true;
}

XnValue& XnPropertySet::set(uint32_t id, XnValue const& value)
{
    XnValue& stored = m_values[id];
    stored = value;
    return stored;
}

void XnPropertySet::assign(XnPropertySet const& other)
{
    if (this == &other) return;
    m_values = other.m_values;
}

void XnPropertySet::read(StreamReader& reader, uint32_t expected_magic)
{
    uint32_t const magic = reader.read_uint32();
    uint32_t const reserved = reader.read_uint32();
    if (magic != expected_magic || reserved != 0) throw ss_exception(kSsMalformed);
    for (;;) {
        uint32_t const id = reader.read_uint32();
        if (id == kEndMarker) return;
        XnValue value;
        value.read(reader);
        m_values[id] = std::move(value);
    }
}

void XnPropertySet::write(StreamWriter& writer, uint32_t magic) const
{
    writer.write_uint32(magic);
    writer.write_uint32(0);
    for (auto const& [id, value] : m_values) {
        if (id == kEndMarker) continue;
        writer.write_uint32(id);
        value.write(writer);
    }
    writer.write_uint32(kEndMarker);
}
