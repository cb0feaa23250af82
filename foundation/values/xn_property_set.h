#pragma once

#include "foundation/values/xn_value.h"

#include <cstdint>
#include <map>

class StreamReader;
class StreamWriter;

// A dictionary from a 32-bit property id to a typed value, iterated in ascending id order,
// with a binary form: the magic of the kind of set, a reserved 0, records {id, value} in any
// order, then the end marker 0xFFFFFFFF. One thread at a time.
class XnPropertySet {
public:
    using Map = std::map<uint32_t, XnValue>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    static constexpr uint32_t kEndMarker = 0xFFFFFFFF;

    XnPropertySet() = default;
    virtual ~XnPropertySet() = default;
    XnPropertySet(XnPropertySet const&) = default;
    XnPropertySet& operator=(XnPropertySet const&) = default;

    iterator find(uint32_t id) { return m_values.find(id); }
    const_iterator find(uint32_t id) const { return m_values.find(id); }
    iterator begin() { return m_values.begin(); }
    iterator end() { return m_values.end(); }
    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }
    size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    bool contains(uint32_t id) const { return m_values.count(id) != 0; }

    // A copy of the value stored under `id`; when absent `value` is cleared and the result is
    // false.
    bool get(uint32_t id, XnValue& value) const;
    // Inserts `id` or overwrites its value; the stored value.
    XnValue& set(uint32_t id, XnValue const& value);
    void erase(const_iterator entry) { m_values.erase(entry); }
    void clear() { m_values.clear(); }
    // Clears this set, then inserts every entry of `other`.
    void assign(XnPropertySet const& other);

    // Adds the records of one serialised set; the set is not cleared first, and a later
    // record of an id overwrites an earlier one. Throws ss_exception: kSsMalformed for a
    // magic other than `expected_magic`, a reserved word other than 0 or an unknown value
    // tag; the stream's error or 25 when the data ends early. Records read before a failure
    // stay in the set.
    void read(StreamReader& reader, uint32_t expected_magic);
    // Writes the set with `magic`. An entry with the id of the end marker cannot be stored in
    // this form and is left out. Throws ss_exception when the stream fails.
    void write(StreamWriter& writer, uint32_t magic) const;

private:
    Map m_values;
};
