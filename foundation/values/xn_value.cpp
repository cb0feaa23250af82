/*
 * Implements a tagged value that holds a number, pair, size, rectangle, GUID, text or byte block.
 * Fixed-width kinds live in a zero-padded 16-byte payload, in their stored little-endian order.
 * Wide text lives in m_text, and BSTRs and byte blocks live in an owned ByteBuffer. Setters clear
 * the value and store one kind. convert and the get_ methods build a new value of the asked tag
 * through convert_value and leave the original as it was on failure. read and write give the
 * binary form: a 16-bit tag, then either a payload whose width follows from the tag, or a 32-bit
 * byte count and that many bytes.
 */
#include "foundation/values/xn_value.h"

#include "foundation/streams/byte_buffer.h"
#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/streams/stream_writer.h"
#include "foundation/values/value_text.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Payloads are read back with memcpy and bit_cast as native numbers, so their stored little-endian
// bytes are only read right on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "payloads are held in their stored byte order");

namespace {

// The payload width in bytes of an integer or bool tag; 0 for other tags.
int integer_width(uint32_t type)
{
    // Sizes integer payloads in read and write, and gives convert_value the width to sign-extend
    // from.
    switch (type) {
    case vt_uint8:
    case vt_int8:
    case vt_bool:
        return 1;
    case vt_uint16:
    case vt_int16:
        return 2;
    case vt_uint32:
    case vt_int32:
    case vt_int:
        return 4;
    case vt_uint64:
    case vt_int64:
        return 8;
    default:
        return 0;
    }
}

bool is_unsigned_integer(uint32_t type)
{
    // Relies on the unsigned tags being numbered without gaps from vt_uint8 to vt_uint64;
    // is_signed_integer does the same for vt_int8 to vt_int64, with vt_int added apart.
    return type >= vt_uint8 && type <= vt_uint64;
}

bool is_signed_integer(uint32_t type)
{
    return (type >= vt_int8 && type <= vt_int64) || type == vt_int;
}

bool is_integer(uint32_t type)
{
    return is_unsigned_integer(type) || is_signed_integer(type);
}

bool is_floating(uint32_t type)
{
    return type == vt_float || type == vt_double || type == vt_double_exact;
}

template<typename... Args>
std::u16string format(char const* pattern, Args... args)
{
    // Measured first with a null buffer, then printed into a string one char longer for the
    // terminator, which resize drops; a negative length gives empty text.
    int const length = std::snprintf(nullptr, 0, pattern, args...);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, args...);
    text.resize(static_cast<size_t>(std::max(length, 0)));
    return ascii_to_wide(text);
}

// The text of a float or double: printed with "%.f" first, then with as many decimals as the
// significant digits leave after that text.
std::u16string floating_text(double value, int significant_digits)
{
    // Example: 123.456 with 7 significant digits: "%.f" gives "123", 3 chars, so 4 decimals and
    // "123.4560"; a minus sign counts as a char, and a value with 7 or more whole digits gets no
    // decimals.
    int const integer_length = std::snprintf(nullptr, 0, "%.f", value);
    int const decimals = std::max(significant_digits - integer_length, 0);
    return format("%.*f", decimals, value);
}

// Floating point to an integer tag: value + 0.5, truncated. A value that has no 64-bit integer
// (NaN, infinities, out of range) does not convert.
bool floating_to_bits(double value, uint64_t& bits)
{
    // Adding 0.5 and then truncating moves halves up for positives but toward zero for negatives:
    // 2.5 gives 3, -2.5 gives -2, and -1.7 gives -1.
    double const rounded = value + 0.5;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Written as a negated range test so that NaN fails too; the accepted range [-2^63, 2^64)
    // covers both int64 and uint64 targets.
    if (!(rounded >= -kTwoTo63 && rounded < 2 * kTwoTo63)) return false;
    // Below 2^63 the cast goes through int64, so negatives keep their two's complement; from 2^63
    // up it goes straight to uint64.
    bits = rounded < kTwoTo63 ? static_cast<uint64_t>(static_cast<int64_t>(rounded))
                              : static_cast<uint64_t>(rounded);
    return true;
}

// Reads `count` bytes into `out`, straight into their final block. The block grows only as
// the stream delivers (doubling from one piece, ending at exactly `count` bytes), so that a
// count larger than the data never holds more than twice what arrived.
void read_counted(StreamReader& reader, uint32_t count, ByteBuffer& out)
{
    constexpr uint32_t kPiece = 65536;
    // Freed first, so a count of 0 leaves an empty buffer.
    out.free();
    uint32_t filled = 0;
    while (filled < count) {
        if (filled == out.size()) {
            // Example: a count of 200000 grows the block to 65536, then 131072, then 200000,
            // reading at most 65536 bytes each time.
            uint64_t const grown = std::max<uint64_t>(kPiece, uint64_t(out.size()) * 2);
            // A failed resize throws std::bad_alloc, not an ss_exception.
            if (!out.resize(static_cast<uint32_t>(std::min<uint64_t>(count, grown)))) throw std::bad_alloc();
        }
        uint32_t const piece = std::min(kPiece, out.size() - filled);
        try {
            reader.read_exact(piece, out.data() + filled);
        } catch (ss_exception const& e) {
            // Rethrown with the counted place and the declared count, so header_refusal_of can
            // tell a length past all of the header's bytes from a cut body.
            throw ss_exception(e.code(), SsPlace::CountedData, count);
        }
        filled += piece;
    }
}

// UTF-16 units of little-endian bytes up to the first zero unit; an odd last byte is dropped.
std::u16string units_from_bytes(uint8_t const* bytes, size_t count)
{
    std::u16string text;
    // Stopping at the first zero unit drops the terminator that write appends; a lone trailing
    // byte cannot form a unit.
    for (size_t i = 0; i + 1 < count; i += 2) {
        char16_t const unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

} // namespace

// The byte block is copied deeply, and a null block stays null.
XnValue::XnValue(XnValue const& other)
    : m_type(other.m_type)
    , m_text(other.m_text)
    , m_payload(other.m_payload)
    , m_blob(other.m_blob ? std::make_unique<ByteBuffer>(*other.m_blob) : nullptr)
{ }

XnValue& XnValue::operator=(XnValue const& other)
{
    if (this != &other) {
        // Copy first, then move: if copying the block throws, this value is unchanged.
        XnValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

XnValue::XnValue(XnValue&& other) noexcept
    : m_type(other.m_type)
    , m_text(std::move(other.m_text))
    , m_payload(other.m_payload)
    , m_blob(std::move(other.m_blob))
{
    // The source is left empty with tag vt_empty, not merely moved from.
    other.clear();
}

XnValue& XnValue::operator=(XnValue&& other) noexcept
{
    if (this != &other) {
        m_type = other.m_type;
        m_text = std::move(other.m_text);
        m_payload = other.m_payload;
        m_blob = std::move(other.m_blob);
        other.clear();
    }
    return *this;
}

XnValue::~XnValue() = default;

void XnValue::clear()
{
    m_type = vt_empty;
    m_text.clear();
    m_payload = {};
    m_blob.reset();
}

void XnValue::set_payload(XnValueType type, void const* bytes, size_t count)
{
    // Cleared first so the bytes past `count` are zero: payload_u64 of a vt_uint8 0xFF reads 0xFF,
    // never leftovers of an earlier value.
    clear();
    m_type = type;
    // Longer input is cut to the payload size.
    std::memcpy(m_payload.data(), bytes, std::min(count, m_payload.size()));
}

uint64_t XnValue::payload_u64() const
{
    uint64_t value = 0;
    std::memcpy(&value, m_payload.data(), sizeof value);
    return value;
}

int32_t XnValue::payload_i32(int index) const
{
    int32_t value = 0;
    // Index 0 to 3 picks one of the four 32-bit slots of a pair, size or rect.
    std::memcpy(&value, m_payload.data() + 4 * index, sizeof value);
    return value;
}

double XnValue::payload_double() const
{
    // A float sits in the first 4 bytes and is widened; every other tag is taken as the bit
    // pattern of an 8-byte double.
    if (m_type == vt_float) {
        float value = 0;
        std::memcpy(&value, m_payload.data(), sizeof value);
        return value;
    }
    return std::bit_cast<double>(payload_u64());
}

void XnValue::set_wstring(char16_t const* text)
{
    clear();
    m_type = vt_wstring;
    m_text = text;
}

void XnValue::set_wstring(CnString const& text)
{
    clear();
    m_type = vt_wstring;
    m_text = CnWString(text);
}

void XnValue::set_wstring(CnWString const& text)
{
    CnWString const copy(text); // `text` may be this value's own
    clear();
    m_type = vt_wstring;
    m_text = copy;
}

void XnValue::set_uint8(uint8_t value)
{
    set_payload(vt_uint8, &value, sizeof value);
}

void XnValue::set_uint16(uint16_t value)
{
    set_payload(vt_uint16, &value, sizeof value);
}

void XnValue::set_uint32(uint32_t value)
{
    set_payload(vt_uint32, &value, sizeof value);
}

void XnValue::set_uint64(uint64_t value)
{
    set_payload(vt_uint64, &value, sizeof value);
}

void XnValue::set_int8(int8_t value)
{
    set_payload(vt_int8, &value, sizeof value);
}

void XnValue::set_int16(int16_t value)
{
    set_payload(vt_int16, &value, sizeof value);
}

void XnValue::set_int32(int32_t value)
{
    set_payload(vt_int32, &value, sizeof value);
}

void XnValue::set_int64(int64_t value)
{
    set_payload(vt_int64, &value, sizeof value);
}

void XnValue::set_bool(bool value)
{
    // Stored as one byte, 1 or 0.
    uint8_t const byte = value ? 1 : 0;
    set_payload(vt_bool, &byte, 1);
}

void XnValue::set_pair(int32_t first, int32_t second)
{
    int32_t const values[2] = { first, second };
    set_payload(vt_pair, values, sizeof values);
}

void XnValue::set_size(int32_t width, int32_t height)
{
    int32_t const values[2] = { width, height };
    set_payload(vt_size, values, sizeof values);
}

void XnValue::set_rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    int32_t const values[4] = { left, top, right, bottom };
    set_payload(vt_rect, values, sizeof values);
}

void XnValue::set_float(float value)
{
    set_payload(vt_float, &value, sizeof value);
}

void XnValue::set_int(int32_t value)
{
    set_payload(vt_int, &value, sizeof value);
}

void XnValue::set_bstr(std::u16string_view text)
{
    // Each UTF-16 unit becomes two little-endian bytes, with no terminator: "A" gives 0x41 0x00.
    // The tag is changed to vt_bstr after set_bytes has set vt_bytes.
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    set_bytes(static_cast<uint32_t>(bytes.size()), bytes.data());
    m_type = vt_bstr;
}

void XnValue::set_double(double value)
{
    set_payload(vt_double, &value, sizeof value);
}

void XnValue::set_double_exact(double value)
{
    set_payload(vt_double_exact, &value, sizeof value);
}

void XnValue::set_guid(XnGuid const& guid)
{
    set_payload(vt_guid, guid.data(), guid.size());
}

void XnValue::set_qword(uint64_t value)
{
    set_payload(vt_qword, &value, sizeof value);
}

void XnValue::set_bytes(uint32_t size, uint8_t const* bytes)
{
    // The block is built before clear, so a failed allocation throws with the old value still in
    // place.
    auto blob = std::make_unique<ByteBuffer>();
    if (!blob->assign(size, bytes)) throw std::bad_alloc();
    clear();
    m_type = vt_bytes;
    m_blob = std::move(blob);
}

namespace {

// An integer tag (or vt_bool) from 64 bits, cut to the tag's width.
void store_integer(XnValue& value, XnValueType type, uint64_t bits)
{
    // Each case keeps the low bytes: 0x100000001 as vt_uint32 gives 1, and 0xFF as vt_int8 gives
    // -1. Any other tag stores nothing and leaves `value` as it was.
    switch (type) {
    case vt_uint8:
        value.set_uint8(static_cast<uint8_t>(bits));
        break;
    case vt_uint16:
        value.set_uint16(static_cast<uint16_t>(bits));
        break;
    case vt_uint32:
        value.set_uint32(static_cast<uint32_t>(bits));
        break;
    case vt_uint64:
        value.set_uint64(bits);
        break;
    case vt_int8:
        value.set_int8(static_cast<int8_t>(bits));
        break;
    case vt_int16:
        value.set_int16(static_cast<int16_t>(bits));
        break;
    case vt_int32:
        value.set_int32(static_cast<int32_t>(bits));
        break;
    case vt_int:
        value.set_int(static_cast<int32_t>(bits));
        break;
    case vt_int64:
        value.set_int64(static_cast<int64_t>(bits));
        break;
    default:
        break;
    }
}

void store_floating(XnValue& value, XnValueType type, double number)
{
    // Any tag other than vt_float and vt_double is stored as vt_double_exact; each caller passes
    // only tags that is_floating accepts.
    if (type == vt_float)
        value.set_float(static_cast<float>(number));
    else if (type == vt_double)
        value.set_double(number);
    else
        value.set_double_exact(number);
}

std::u16string lower_ascii(std::u16string_view text)
{
    // Only A to Z are lowered; every other unit passes unchanged.
    std::u16string lower(text);
    for (char16_t& c : lower) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return lower;
}

bool parse_hex_bytes(std::u16string_view text, ByteBuffer& bytes)
{
    // Spaces and tabs are trimmed, and blank text reads as an empty block.
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    if (text.empty()) {
        bytes.free();
        return true;
    }
    // The prefix must be a lower-case "0x" and the digits must come in pairs: "0x0aFF" gives the
    // bytes 0x0A and 0xFF, while "0xA" and "0XAA" fail.
    if (text.size() < 2 || text[0] != u'0' || text[1] != u'x' || text.size() % 2 != 0) return false;
    text.remove_prefix(2);
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        auto const digit = [](char16_t c) {
            if (c >= u'0' && c <= u'9') return c - u'0';
            if (c >= u'a' && c <= u'f') return c - u'a' + 10;
            if (c >= u'A' && c <= u'F') return c - u'A' + 10;
            return -1;
        };
        int const high = digit(text[2 * i]);
        int const low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // `bytes` is assigned only after every digit has read.
    return bytes.assign(static_cast<uint32_t>(out.size()), out.data());
}

} // namespace

bool XnValue::convert(XnValueType target, XnValue const* source)
{
    XnValue const& from = source ? *source : *this;
    // A tag number past the last known one is refused before anything changes.
    if (static_cast<uint32_t>(target) > kXnValueTypeLast) return false;
    if (target == from.type()) {
        // For the same tag this is a plain copy, or nothing at all when converting in place.
        if (&from != this) *this = from;
        return true;
    }
    if (target == vt_empty) {
        clear();
        return true;
    }
    XnValue result;
    // The result is built in a separate value, so a failed conversion leaves this one untouched,
    // and `source` may be this value itself.
    if (!convert_value(result, target, from)) return false;
    *this = std::move(result);
    return true;
}

// Conversion of `source` into a value of tag `target` (different from the source's tag and
// not vt_empty), stored in `result`.
bool XnValue::convert_value(XnValue& result, XnValueType target, XnValue const& source)
{
    XnValueType const type = source.type();
    auto set_text = [&](std::u16string const& text) { result.set_wstring(text.c_str()); };
    auto set_bytes = [&](void const* bytes, uint32_t count) {
        result.set_bytes(count, static_cast<uint8_t const*>(bytes));
    };

    if (is_integer(type)) {
        int const width = integer_width(type);
        uint64_t bits = source.payload_u64();
        // Example: a vt_int8 payload 0xFF has width 1 and mask 0xFF; its top bit is set, so bits
        // become 0xFFFFFFFFFFFFFFFF, which prints as "-1" and stores as 0xFFFFFFFF in a vt_uint32.
        if (width < 8) {
            uint64_t const mask = (uint64_t(1) << (8 * width)) - 1;
            bits &= mask;
            if (is_signed_integer(type) && (bits >> (8 * width - 1)) & 1) bits |= ~mask;
        }
        // Signed bits print and widen to double as int64, unsigned ones as uint64; toward vt_bytes
        // only the tag's own width of low bytes is kept.
        bool const is_signed = is_signed_integer(type);
        if (target == vt_wstring)
            set_text(is_signed ? format("%" PRId64, static_cast<int64_t>(bits)) : format("%" PRIu64, bits));
        else if (is_integer(target))
            store_integer(result, target, bits);
        else if (target == vt_bool)
            result.set_bool(bits != 0);
        else if (is_floating(target))
            store_floating(result, target,
                is_signed ? static_cast<double>(static_cast<int64_t>(bits)) : static_cast<double>(bits));
        else if (target == vt_qword)
            result.set_qword(bits);
        else if (target == vt_bytes)
            set_bytes(&bits, static_cast<uint32_t>(width));
        else
            return false;
        return true;
    }

    switch (type) {
    case vt_bool: {
        // Any non-zero first payload byte is true; a bool converts to text, integers, floating
        // tags and bytes, but not to pairs, sizes or qwords.
        bool const value = source.m_payload[0] != 0;
        if (target == vt_wstring)
            set_text(value ? u"true" : u"false");
        else if (is_integer(target))
            store_integer(result, target, value ? 1 : 0);
        else if (is_floating(target))
            store_floating(result, target, value ? 1.0 : 0.0);
        else if (target == vt_bytes) {
            uint8_t const byte = value ? 1 : 0;
            set_bytes(&byte, 1);
        } else
            return false;
        return true;
    }
    case vt_pair:
    case vt_size: {
        int32_t const a = source.payload_i32(0);
        int32_t const b = source.payload_i32(1);
        // Pair and size convert into each other, to "(a,b)" text or to their 8 raw bytes; they
        // have no integer form.
        if (target == vt_wstring)
            set_text(format("(%d,%d)", a, b));
        else if (target == vt_pair)
            result.set_pair(a, b);
        else if (target == vt_size)
            result.set_size(a, b);
        else if (target == vt_bytes)
            set_bytes(source.m_payload.data(), 8);
        else
            return false;
        return true;
    }
    case vt_rect: {
        // A rect converts only to "(l,t,r,b)" text or to its 16 raw bytes.
        if (target == vt_wstring)
            set_text(format("(%d,%d,%d,%d)", source.payload_i32(0), source.payload_i32(1),
                source.payload_i32(2), source.payload_i32(3)));
        else if (target == vt_bytes)
            set_bytes(source.m_payload.data(), 16);
        else
            return false;
        return true;
    }
    case vt_float:
    case vt_double:
    case vt_double_exact: {
        double const value = source.payload_double();
        if (target == vt_wstring) {
            // vt_double_exact text is the 16 hex digits of its bits, which parse_wide_double reads
            // back bit for bit; floats print with 7 significant digits and doubles with 16, which
            // can round.
            if (type == vt_double_exact)
                set_text(format("0x%016" PRIX64, std::bit_cast<uint64_t>(value)));
            else
                set_text(floating_text(value, type == vt_float ? 7 : 16));
        } else if (is_integer(target)) {
            uint64_t bits = 0;
            // NaN, infinities and values outside the 64-bit range do not convert to integers.
            if (!floating_to_bits(value, bits)) return false;
            store_integer(result, target, bits);
        } else if (target == vt_bool)
            result.set_bool(value != 0);
        else if (is_floating(target))
            store_floating(result, target, value);
        else if (target == vt_bytes)
            set_bytes(&value, 8);
        else
            return false;
        return true;
    }
    case vt_guid: {
        // A GUID converts only to its braced text or to its 16 bytes.
        XnGuid const guid = source.m_payload;
        if (target == vt_wstring)
            set_text(guid_to_text(guid));
        else if (target == vt_bytes)
            set_bytes(guid.data(), 16);
        else
            return false;
        return true;
    }
    case vt_qword: {
        // A qword converts to its hex text, to the two 64-bit integer tags and to 8 bytes, but to
        // no narrower integer.
        uint64_t const bits = source.payload_u64();
        if (target == vt_wstring)
            set_text(format("0x%016" PRIX64, bits));
        else if (target == vt_uint64)
            result.set_uint64(bits);
        else if (target == vt_int64)
            result.set_int64(static_cast<int64_t>(bits));
        else if (target == vt_bytes)
            set_bytes(&bits, 8);
        else
            return false;
        return true;
    }
    case vt_bytes: {
        ByteBuffer const* blob = source.bytes();
        uint32_t const size = blob ? blob->size() : 0;
        uint8_t const* data = blob ? blob->data() : nullptr;
        if (target == vt_wstring) {
            std::u16string text;
            // Lower-case hex after "0x", the form parse_hex_bytes reads back; an empty block gives
            // empty text rather than "0x".
            if (size) {
                text = u"0x";
                for (uint32_t i = 0; i < size; ++i)
                    text += format("%02x", data[i]);
            }
            set_text(text);
            return true;
        }
        uint64_t bits = 0;
        std::array<uint8_t, 16> wide {};
        // Up to 16 bytes are copied into a zeroed array, and the exact block size below decides
        // which tags the block may become; a 3-byte block, for example, converts only to text.
        if (size) std::memcpy(wide.data(), data, std::min<uint32_t>(size, 16));
        std::memcpy(&bits, wide.data(), 8);
        switch (size) {
        case 1:
            if (target == vt_uint8 || target == vt_int8 || target == vt_bool) {
                if (target == vt_bool)
                    result.set_bool(bits != 0);
                else
                    store_integer(result, target, bits);
                return true;
            }
            return false;
        case 2:
            if (target == vt_uint16 || target == vt_int16) {
                store_integer(result, target, bits);
                return true;
            }
            return false;
        case 4:
            if (target == vt_uint32 || target == vt_int32 || target == vt_int) {
                result.set_int32(static_cast<int32_t>(bits)); // vt_int is stored as vt_int32
                if (target == vt_uint32) result.set_uint32(static_cast<uint32_t>(bits));
                return true;
            }
            if (target == vt_float) {
                // The 4 bytes are taken as float bits; a vt_double target needs an 8-byte block.
                result.set_float(std::bit_cast<float>(static_cast<uint32_t>(bits)));
                return true;
            }
            return false;
        case 8:
            if (target == vt_uint64 || target == vt_int64) {
                store_integer(result, target, bits);
                return true;
            }
            if (target == vt_pair || target == vt_size) {
                // The low 4 bytes become the first member and the high 4 the second, the layout
                // that set_pair and set_size store.
                int32_t const a = static_cast<int32_t>(static_cast<uint32_t>(bits));
                int32_t const b = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
                target == vt_pair ? result.set_pair(a, b) : result.set_size(a, b);
                return true;
            }
            if (target == vt_double) {
                result.set_double(std::bit_cast<double>(bits));
                return true;
            }
            if (target == vt_qword) {
                result.set_qword(bits);
                return true;
            }
            return false;
        case 16:
            if (target == vt_rect) {
                int32_t v[4];
                std::memcpy(v, wide.data(), sizeof v);
                result.set_rect(v[0], v[1], v[2], v[3]);
                return true;
            }
            if (target == vt_guid) {
                // The 16 bytes become the GUID in stored order, the same order in which a vt_guid
                // converts to bytes.
                result.set_guid(wide);
                return true;
            }
            return false;
        default:
            return false;
        }
    }
    case vt_wstring:
    case vt_bstr: {
        // vt_bstr text comes from its little-endian bytes up to the first zero unit; a BSTR with
        // no block gives empty text.
        std::u16string const text = type == vt_wstring ? std::u16string(source.text().view())
            : source.bytes() ? units_from_bytes(source.bytes()->data(), source.bytes()->size())
                             : std::u16string();
        if (target == vt_wstring) {
            set_text(text);
        } else if (target == vt_bstr) {
            result.set_bstr(text);
        } else if (is_integer(target)) {
            uint64_t bits = 0;
            // Integer text goes through parse_uint64 and is cut to the tag's width: "-1" as
            // vt_uint8 gives 0xFF, and so does "0x1FF".
            if (!parse_uint64(text, bits)) return false;
            store_integer(result, target, bits);
        } else if (target == vt_bool) {
            // Compared after lowering ASCII letters, with no trimming: "TRUE" and "0" convert, "
            // true" does not.
            std::u16string const lower = lower_ascii(text);
            if (lower == u"true" || lower == u"1")
                result.set_bool(true);
            else if (lower == u"false" || lower == u"0")
                result.set_bool(false);
            else
                return false;
        } else if (target == vt_pair || target == vt_size) {
            int32_t v[2];
            // parse_int_tuple fills missing numbers with 0, so "(3)" gives the size 3 x 0.
            if (!parse_int_tuple(text, v, 2)) return false;
            target == vt_pair ? result.set_pair(v[0], v[1]) : result.set_size(v[0], v[1]);
        } else if (target == vt_rect) {
            int32_t v[4];
            if (!parse_int_tuple(text, v, 4)) return false;
            result.set_rect(v[0], v[1], v[2], v[3]);
        } else if (is_floating(target)) {
            double value = 0;
            // Decimal text outside the double range reads as an infinity or a zero rather than
            // failing.
            if (!parse_wide_double(text, value)) return false;
            store_floating(result, target, value);
        } else if (target == vt_guid) {
            XnGuid guid {};
            // Only the exact braced form converts; text without braces fails.
            if (!parse_guid(text, guid)) return false;
            result.set_guid(guid);
        } else if (target == vt_bytes) {
            ByteBuffer bytes;
            if (!parse_hex_bytes(text, bytes)) return false;
            result.set_bytes(bytes.size(), bytes.data());
        } else {
            return false;
        }
        return true;
    }
    default:
        return false;
    }
}

bool XnValue::get_uint32(uint32_t& value) const
{
    XnValue copy;
    if (!copy.convert(vt_uint32, this)) return false;
    // The low 32 bits of the converted value: a signed source of -1 gives 0xFFFFFFFF.
    value = static_cast<uint32_t>(copy.payload_u64());
    return true;
}

bool XnValue::get_uint64(uint64_t& value) const
{
    XnValue copy;
    if (!copy.convert(vt_uint64, this)) return false;
    value = copy.payload_u64();
    return true;
}

bool XnValue::get_int32(int32_t& value) const
{
    XnValue copy;
    if (!copy.convert(vt_int32, this)) return false;
    // payload_i32(0) reads the first slot, where set_int32 stored its 4 bytes.
    value = copy.payload_i32(0);
    return true;
}

bool XnValue::get_int64(int64_t& value) const
{
    XnValue copy;
    if (!copy.convert(vt_int64, this)) return false;
    value = static_cast<int64_t>(copy.payload_u64());
    return true;
}

bool XnValue::get_bool(bool& value) const
{
    XnValue copy;
    if (!copy.convert(vt_bool, this)) return false;
    // A converted vt_bool holds 1 or 0 in its first byte.
    value = copy.m_payload[0] != 0;
    return true;
}

bool XnValue::get_size(int32_t& width, int32_t& height) const
{
    XnValue copy;
    if (!copy.convert(vt_size, this)) return false;
    width = copy.payload_i32(0);
    height = copy.payload_i32(1);
    return true;
}

bool XnValue::get_rect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const
{
    XnValue copy;
    if (!copy.convert(vt_rect, this)) return false;
    left = copy.payload_i32(0);
    top = copy.payload_i32(1);
    right = copy.payload_i32(2);
    bottom = copy.payload_i32(3);
    return true;
}

bool XnValue::get_double(double& value) const
{
    XnValue copy;
    if (!copy.convert(vt_double, this)) return false;
    value = copy.payload_double();
    return true;
}

bool XnValue::get_guid(XnGuid& guid) const
{
    XnValue copy;
    if (!copy.convert(vt_guid, this)) return false;
    guid = copy.m_payload;
    return true;
}

bool XnValue::get_bytes(ByteBuffer& bytes) const
{
    XnValue copy;
    if (!copy.convert(vt_bytes, this)) return false;
    ByteBuffer const* blob = copy.bytes();
    // A missing block is handed on as a size of 0.
    return bytes.assign(blob ? blob->size() : 0, blob ? blob->data() : nullptr);
}

bool XnValue::get_text(CnWString& text) const
{
    XnValue copy;
    if (!copy.convert(vt_wstring, this)) return false;
    text = copy.m_text;
    return true;
}

void XnValue::read(StreamReader& reader)
{
    // Each kind below is stored only after its bytes are in, so a throw leaves the value empty.
    clear();
    uint16_t const tag = reader.read_uint16();
    // An unknown tag throws kSsMalformed carrying the tag itself, which header_refusal_of reports
    // as UnknownValueType with that tag.
    if (tag > kXnValueTypeLast) throw ss_exception(kSsMalformed, SsPlace::ValueType, tag);
    XnValueType const type = static_cast<XnValueType>(tag);
    uint8_t bytes[16] = {};
    switch (type) {
    case vt_empty:
        return;
    case vt_wstring: {
        uint32_t const count = reader.read_uint32();
        ByteBuffer data;
        read_counted(reader, count, data);
        // The count is in bytes and includes the zero terminator that write adds; units_from_bytes
        // stops there.
        set_wstring(units_from_bytes(data.data(), data.size()).c_str());
        return;
    }
    case vt_bstr:
    case vt_bytes: {
        uint32_t const count = reader.read_uint32();
        auto blob = std::make_unique<ByteBuffer>();
        read_counted(reader, count, *blob);
        m_type = type;
        // An empty BSTR is the null BSTR.
        if (count || type == vt_bytes) m_blob = std::move(blob);
        return;
    }
    case vt_bool:
        reader.read_exact(1, bytes);
        // Any non-zero byte reads as true and is stored back as 1.
        set_bool(bytes[0] != 0);
        return;
    case vt_guid:
    case vt_rect:
        reader.read_exact(16, bytes);
        set_payload(type, bytes, 16);
        return;
    default: {
        // Numbers, pairs, floats and doubles: their payload width.
        int width = integer_width(type);
        // Every tag other than vt_float that has no integer width takes 8 bytes, among them pairs,
        // sizes, doubles and qwords; write uses the same rule, so both sides agree.
        if (width == 0) width = type == vt_float ? 4 : 8;
        reader.read_exact(static_cast<uint32_t>(width), bytes);
        set_payload(type, bytes, static_cast<size_t>(width));
        return;
    }
    }
}

void XnValue::write(StreamWriter& writer) const
{
    writer.write_uint16(static_cast<uint16_t>(m_type));
    switch (m_type) {
    case vt_empty:
        return;
    case vt_wstring: {
        // The terminating zero unit is counted and written.
        auto const view = m_text.view();
        // Example: "ab" gives the 6 bytes 61 00 62 00 00 00 and a count of 6.
        std::vector<uint8_t> data((view.size() + 1) * 2, 0);
        for (size_t i = 0; i < view.size(); ++i) {
            data[2 * i] = static_cast<uint8_t>(view[i]);
            data[2 * i + 1] = static_cast<uint8_t>(view[i] >> 8);
        }
        writer.write_uint32(static_cast<uint32_t>(data.size()));
        writer.write_exact(static_cast<uint32_t>(data.size()), data.data());
        return;
    }
    case vt_bstr:
    case vt_bytes: {
        // A BSTR with no block writes a count of 0, which read turns back into a BSTR with no
        // block.
        uint32_t const size = m_blob ? m_blob->size() : 0;
        writer.write_uint32(size);
        if (size) writer.write_exact(size, m_blob->data());
        return;
    }
    case vt_guid:
    case vt_rect:
        // GUIDs and rects both write all 16 payload bytes.
        writer.write_exact(16, m_payload.data());
        return;
    default: {
        int width = integer_width(m_type);
        if (width == 0) width = m_type == vt_float ? 4 : 8;
        writer.write_exact(static_cast<uint32_t>(width), m_payload.data());
        return;
    }
    }
}
