#pragma once

#include "foundation/streams/byte_buffer.h"
#include "foundation/strings/cn_string.h"
#include "foundation/strings/cn_wstring.h"
#include "foundation/values/xn_value_type.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

class StreamReader;
class StreamWriter;

// A value that carries its own type tag (XnValueType): a number, a bool, a pair, size or
// rectangle, a float or double, a GUID, a text (vt_wstring or vt_bstr) or a block of bytes.
// It converts between tags, to and from text, and reads and writes a compact binary form.
// Every value owns what it holds; copies share only the immutable text of vt_wstring. One
// thread at a time per value.
class XnValue {
public:
    XnValue() = default;
    XnValue(XnValue const& other);
    XnValue& operator=(XnValue const& other);
    XnValue(XnValue&& other) noexcept;
    XnValue& operator=(XnValue&& other) noexcept;
    ~XnValue();

    XnValueType type() const { return m_type; }
    bool is_empty() const { return m_type == vt_empty; }

    // Frees what the value holds and makes it vt_empty.
    void clear();
    void copy_from(XnValue const& other) { *this = other; }

    // Each setter replaces the value. Null text gives the empty text; narrow text is converted
    // from the active code page.
    void set_wstring(char16_t const* text);
    void set_wstring(CnString const& text);
    void set_wstring(CnWString const& text);
    void set_uint8(uint8_t value);
    void set_uint16(uint16_t value);
    void set_uint32(uint32_t value);
    void set_uint64(uint64_t value);
    void set_int8(int8_t value);
    void set_int16(int16_t value);
    void set_int32(int32_t value);
    void set_int64(int64_t value);
    void set_int(int32_t value);
    void set_bool(bool value);
    void set_pair(int32_t first, int32_t second);
    void set_size(int32_t width, int32_t height);
    void set_rect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void set_float(float value);
    void set_double(double value);
    // A double whose text form is its bit pattern.
    void set_double_exact(double value);
    void set_guid(XnGuid const& guid);
    void set_qword(uint64_t value);
    // Copies `size` bytes (null `bytes` gives zeros).
    void set_bytes(uint32_t size, uint8_t const* bytes);
    // A BSTR holding `text`.
    void set_bstr(std::u16string_view text);

    // Turns `source` (this value when null) into tag `target` and stores the result here.
    // False when no conversion exists or the text does not parse; the value is then left as
    // it was.
    bool convert(XnValueType target, XnValue const* source = nullptr);

    // Getters on a converted copy; the value itself is unchanged. False when the conversion
    // fails.
    bool get_uint32(uint32_t& value) const;
    bool get_uint64(uint64_t& value) const;
    bool get_int32(int32_t& value) const;
    bool get_int64(int64_t& value) const;
    bool get_bool(bool& value) const;
    bool get_size(int32_t& width, int32_t& height) const;
    bool get_rect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;
    bool get_double(double& value) const;
    bool get_guid(XnGuid& guid) const;
    bool get_bytes(ByteBuffer& bytes) const;
    bool get_text(CnWString& text) const;

    // The text of a vt_wstring value (empty for other tags).
    CnWString const& text() const { return m_text; }
    // The bytes of a vt_bytes value, or the bytes of a vt_bstr (null for a null BSTR); null for
    // other tags.
    ByteBuffer const* bytes() const { return m_blob.get(); }

    // Replaces the value by one read in the binary form: a 16-bit tag, then its payload.
    // Throws ss_exception: kSsMalformed for a tag above 21, the stream's error or 25 when the
    // data ends early. Counts in the data never allocate more than the stream delivers.
    void read(StreamReader& reader);
    // Writes the value in the same binary form. Throws ss_exception when the stream fails.
    void write(StreamWriter& writer) const;

private:
    static bool convert_value(XnValue& result, XnValueType target, XnValue const& source);
    void set_payload(XnValueType type, void const* bytes, size_t count);
    uint64_t payload_u64() const;
    int32_t payload_i32(int index) const;
    double payload_double() const;

    XnValueType m_type { vt_empty };
    CnWString m_text;
    std::array<uint8_t, 16> m_payload {};
    // The bytes of vt_bytes, or of vt_bstr (null for a null BSTR).
    std::unique_ptr<ByteBuffer> m_blob;
};
