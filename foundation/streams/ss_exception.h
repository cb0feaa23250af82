#pragma once

#include "foundation/streams/stream_error.h"

#include <cstdint>
#include <exception>

// Code of ss_exception for malformed serialised data (an unknown value tag, a wrong magic).
// No stream sets it.
constexpr uint32_t kSsMalformed = 26;

// Where in serialised data a reader found its fault, for a caller that names it; the code
// stays what it is.
enum class SsPlace : uint32_t {
    Unknown = 0,
    ValueType = 1, // an unknown value tag (kSsMalformed); value: the tag
    CountedData = 2, // the data ended inside a counted text or byte block; value: the count
    EndMarker = 3, // the data ended cleanly where a record or the end marker should begin
    Magic = 4, // the property set's magic or reserved word is wrong (kSsMalformed)
};

// The exception of the serialisation handles (StreamReader, StreamWriter) and of the readers
// built on them. It carries one 32-bit code: a StreamError, 25 for a short read or write, or
// kSsMalformed; and where the reader was. Callers catch it at their thread routine or
// operation boundary.
class ss_exception : public std::exception {
public:
    explicit ss_exception(uint32_t code, SsPlace place = SsPlace::Unknown, uint32_t value = 0)
        : m_code(code)
        , m_place(place)
        , m_value(value)
    { }
    explicit ss_exception(StreamError code)
        : m_code(to_code(code))
    { }

    uint32_t code() const { return m_code; }
    SsPlace place() const { return m_place; }
    uint32_t value() const { return m_value; }
    char const* what() const noexcept override { return "ss_exception"; }

private:
    uint32_t m_code { 0 };
    SsPlace m_place { SsPlace::Unknown };
    uint32_t m_value { 0 };
};
