#pragma once

#include "foundation/streams/stream_error.h"

#include <cstdint>
#include <exception>

// Code of ss_exception for malformed serialised data (an unknown value tag, a wrong magic).
// No stream sets it.
constexpr uint32_t kSsMalformed = 26;

// The exception of the serialisation handles (StreamReader, StreamWriter) and of the readers
// built on them. It carries one 32-bit code: a StreamError, 25 for a short read or write, or
// kSsMalformed. Callers catch it at their thread routine or operation boundary.
class ss_exception : public std::exception {
public:
    explicit ss_exception(uint32_t code)
        : m_code(code)
    { }
    explicit ss_exception(StreamError code)
        : m_code(to_code(code))
    { }

    uint32_t code() const { return m_code; }
    char const* what() const noexcept override { return "ss_exception"; }

private:
    uint32_t m_code { 0 };
};
