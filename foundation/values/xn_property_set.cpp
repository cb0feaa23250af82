/*
 * Keeps an ordered map from id to XnValue, with copy-based accessors and a binary form. read
 * checks the magic and the reserved word, then reads little-endian ids and lets XnValue::read take
 * each value, stopping at the end marker. write emits the same layout in ascending id order, so
 * reading back what was written gives the same entries.
 */
#include "foundation/values/xn_property_set.h"

#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/streams/stream_writer.h"

bool XnPropertySet::get(uint32_t id, XnValue& value) const
{
    auto const entry = m_values.find(id);
    if (entry == m_values.end()) {
        // Cleared so that a caller never sees an old value next to a false result.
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
    if (magic != expected_magic || reserved != 0) throw ss_exception(kSsMalformed, SsPlace::Magic);
    for (;;) {
        // Data that ends where the next record begins lacks the end marker; data that ends
        // inside an id is cut.
        uint8_t id_bytes[4];
        uint32_t const got = reader.read_some(sizeof id_bytes, id_bytes);
        // No byte at all where an id should start means the set lacks its end marker, which
        // header_refusal_of reports as NoEndMarker.
        if (got == 0) throw ss_exception(to_code(StreamError::ShortTransfer), SsPlace::EndMarker);
        if (got < sizeof id_bytes) reader.read_exact(sizeof id_bytes - got, id_bytes + got);
        uint32_t const id = uint32_t { id_bytes[0] } | uint32_t { id_bytes[1] } << 8
            | uint32_t { id_bytes[2] } << 16 | uint32_t { id_bytes[3] } << 24;
        if (id == kEndMarker) return;
        XnValue value;
        value.read(reader);
        // A record is stored only after its value was read in full, so a failure inside a value
        // adds no partial entry.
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
