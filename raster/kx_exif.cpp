/*
 * Pulls camera metadata out of a JPEG file. DecodeExif walks the file's marker sections up to the
 * image data and passes the first APP1 section that begins with "Exif\0\0" to ProcessExif.
 * ProcessExif reads the TIFF header, fixes the byte order and walks the tree of directories
 * through ProcessDirectory. Each entry is turned into a double by ConvertAnyFormat, clamped by the
 * to_ helpers and stored in the caller's KxExifInfo, while text is copied with truncation.
 * ProcessExif sets m_base, m_length, m_motorola and m_directories before any directory is read, so
 * every Get16u and Get32u reads in the section's byte order and offsets are checked against
 * m_length.
 */
#include "raster/kx_exif.h"

#include "raster/kx_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Bytes per component, indexed by the format codes of ExifFormat below, with index 0 unused; for
// example 3 components of format 5, a rational, take 3 * 8 = 24 bytes.
constexpr int kBytesPerFormat[13] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8 };

enum ExifFormat {
    kFmtByte = 1,
    kFmtString = 2,
    kFmtUShort = 3,
    kFmtULong = 4,
    kFmtURational = 5,
    kFmtSByte = 6,
    kFmtUndefined = 7,
    kFmtSShort = 8,
    kFmtSLong = 9,
    kFmtSRational = 10,
    kFmtSingle = 11,
    kFmtDouble = 12,
};

enum ExifTag : uint16_t {
    kTagMake = 0x010F,
    kTagModel = 0x0110,
    kTagOrientation = 0x0112,
    kTagXResolution = 0x011A,
    kTagYResolution = 0x011B,
    kTagResolutionUnit = 0x0128,
    kTagDateTime = 0x0132,
    kTagThumbnailOffset = 0x0201,
    kTagThumbnailLength = 0x0202,
    kTagExposureTime = 0x829A,
    kTagFNumber = 0x829D,
    kTagExifOffset = 0x8769,
    kTagExposureProgram = 0x8822,
    kTagIsoEquivalent = 0x8827,
    kTagExifVersion = 0x9000,
    kTagDateTimeOriginal = 0x9003,
    kTagCompressedBpp = 0x9102,
    kTagBrightness = 0x9203,
    kTagExposureBias = 0x9204,
    kTagSubjectDistance = 0x9206,
    kTagMeteringMode = 0x9207,
    kTagFlash = 0x9209,
    kTagFocalLength = 0x920A,
    kTagUserComment = 0x9286,
    kTagPixelXDimension = 0xA002,
    kTagPixelYDimension = 0xA003,
    kTagInteropOffset = 0xA005,
    kTagFocalPlaneXRes = 0xA20E,
    kTagFocalPlaneYRes = 0xA20F,
    kTagFocalPlaneUnits = 0xA210,
    kTagWhiteBalance = 0xA403,
};

// Inches per resolution unit: 1 none, 2 inch, 3 centimetre, 4 millimetre, 5 micrometre.
float unit_in_inches(int unit)
{
    switch (unit) {
    case 3:
        return 0.3937007874f;
    case 4:
        return 0.03937007874f;
    case 5:
        return 0.00003937007874f;
    // Units 1 and 2 and any unknown code fall here, so a missing or odd unit leaves values
    // unscaled.
    default:
        return 1.0f;
    }
}

// Saturates instead of converting out of range: NaN gives 0, -2^31 or below (and -inf) gives
// INT32_MIN, 3e9 gives INT32_MAX; otherwise it truncates toward zero, so 2.9 gives 2.
int32_t to_int(double v)
{
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

uint32_t to_uint(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return uint32_t(v);
}

// Clamps to plus or minus 3e38, just inside float range, so the cast never overflows; NaN gives 0.
float to_float(double v)
{
    if (!(v > -3.0e38)) return v != v ? 0.0f : -3.0e38f;
    if (v > 3.0e38) return 3.0e38f;
    return float(v);
}

// Keeps at most capacity-1 bytes plus a terminating NUL: a 50-byte make in the 32-byte field keeps
// 31 bytes. NULs inside the value are copied too, so the text ends at the first one.
void copy_text(char* out, size_t capacity, uint8_t const* value, uint64_t length)
{
    size_t const n = length < capacity - 1 ? size_t(length) : capacity - 1;
    std::memcpy(out, value, n);
    out[n] = 0;
}

} // namespace

// Only keeps the reference; all parsing state is set by ProcessExif.
KxExifReader::KxExifReader(KxExifInfo& info)
    : m_info(info)
{ }

void KxExifReader::SetError(char const* text)
{
    // Only the latest message survives, cut to fit the 256-byte buffer.
    std::snprintf(m_last_error, sizeof(m_last_error), "%s", text);
}

uint16_t KxExifReader::Get16u(uint8_t const* p) const
{
    // m_motorola means big-endian ("MM"): bytes 01 02 read as 0x0102 there and as 0x0201 in "II"
    // order.
    if (m_motorola) return uint16_t((p[0] << 8) | p[1]);
    return uint16_t((p[1] << 8) | p[0]);
}

uint32_t KxExifReader::Get32u(uint8_t const* p) const
{
    if (m_motorola) return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Converts only the first component at `value`, which must hold that component's full size;
// strings, undefined data and unknown codes give 0.
double KxExifReader::ConvertAnyFormat(uint8_t const* value, int format) const
{
    switch (format) {
    case kFmtSByte:
        return int8_t(value[0]);
    case kFmtByte:
        return value[0];
    case kFmtUShort:
        return Get16u(value);
    case kFmtULong: {
        double v = Get32u(value);
        return v;
    }
    case kFmtURational:
    case kFmtSRational: {
        double numerator;
        double denominator;
        if (format == kFmtURational) {
            numerator = Get32u(value);
            denominator = Get32u(value + 4);
        } else {
            numerator = Get32s(value);
            denominator = Get32s(value + 4);
        }
        // A zero denominator gives 0 rather than infinity or NaN; for example 1/250 gives 0.004.
        return denominator == 0 ? 0 : numerator / denominator;
    }
    case kFmtSShort:
        return int16_t(Get16u(value));
    case kFmtSLong:
        return Get32s(value);
    case kFmtSingle: {
        uint32_t bits = Get32u(value);
        float f;
        std::memcpy(&f, &bits, 4);
        // Infinities and NaN become 0 so that later clamps only see finite values.
        return std::isfinite(f) ? f : 0.0;
    }
    case kFmtDouble: {
        // The 64-bit pattern is assembled from two 32-bit halves in the file's order.
        uint64_t bits = m_motorola ? (uint64_t(Get32u(value)) << 32) | Get32u(value + 4)
                                   : (uint64_t(Get32u(value + 4)) << 32) | Get32u(value);
        double d;
        std::memcpy(&d, &bits, 8);
        return std::isfinite(d) ? d : 0.0;
    }
    default:
        return 0;
    }
}

// `directory` must point inside m_base. A directory is a 16-bit entry count, 12-byte entries (tag,
// format, component count, then a 4-byte value or offset), then a 32-bit link to the next
// directory.
bool KxExifReader::ProcessDirectory(uint8_t const* directory, int depth)
{
    // depth grows along each chain of links, while m_directories counts every directory of the
    // section, so a link that points back to itself stops after at most 33 visits.
    if (depth > kMaxDepth || ++m_directories > kMaxDirectories) {
        SetError("Illegal subdirectory link");
        return false;
    }
    uint64_t const dir_offset = uint64_t(directory - m_base);
    if (dir_offset + 2 > m_length) {
        SetError("Illegally sized directory");
        return false;
    }
    unsigned const entries = Get16u(directory);
    // Checked in 64 bits, so an entry count of 65535 cannot wrap; the whole table must lie inside
    // the data.
    if (dir_offset + 2 + 12ull * entries > m_length) {
        SetError("Illegally sized directory");
        return false;
    }

    for (unsigned de = 0; de < entries; ++de) {
        uint8_t const* entry = directory + 2 + 12 * de;
        unsigned const tag = Get16u(entry);
        unsigned const format = Get16u(entry + 2);
        uint32_t const components = Get32u(entry + 4);
        // A bad format code abandons the rest of this directory and returns false, which fails the
        // whole section when it happens at the top level.
        if (format < 1 || format > 12) {
            SetError("Illegal format code in EXIF dir");
            return false;
        }
        uint64_t const byte_count = uint64_t(components) * uint64_t(kBytesPerFormat[format]);
        uint8_t const* value = entry + 8;
        // Values up to 4 bytes sit in the entry itself; larger ones are found through an offset
        // from m_base.
        if (byte_count > 4) {
            uint64_t const offset = Get32u(entry + 8);
            if (offset + byte_count > m_length) {
                SetError("Illegal pointer offset value in EXIF.");
                // Only this entry is skipped; the error text is kept and the loop goes on.
                continue;
            }
            value = m_base + offset;
        }
        if (byte_count == 0) continue;
        // Converted once for every entry; text tags ignore the number.
        double const number = ConvertAnyFormat(value, int(format));

        switch (tag) {
        case kTagMake:
            copy_text(m_info.camera_make, sizeof(m_info.camera_make), value, byte_count);
            break;
        case kTagModel:
            copy_text(m_info.camera_model, sizeof(m_info.camera_model), value, byte_count);
            break;
        case kTagDateTime:
        case kTagDateTimeOriginal:
            // Both date tags share one field, so whichever comes later in the walk wins.
            copy_text(m_info.date_time, sizeof(m_info.date_time), value, byte_count);
            break;
        case kTagExifVersion:
            copy_text(m_info.version, sizeof(m_info.version), value, byte_count);
            break;
        case kTagUserComment: {
            // Skip the 8-byte character-code prefix and trailing blanks.
            uint8_t const* text = value;
            uint64_t length = byte_count;
            // Only the ASCII code prefix is removed; any other 8-byte prefix stays in the copied
            // text.
            if (length >= 8 && std::memcmp(text, "ASCII\0\0\0", 8) == 0) {
                text += 8;
                length -= 8;
            }
            while (length && (text[length - 1] == ' ' || text[length - 1] == 0))
                --length;
            copy_text(m_info.comments, sizeof(m_info.comments), text, length);
            break;
        }
        case kTagOrientation:
            // Values 0 to 8 are kept; anything else is stored as 0 with an error noted.
            if (number < 0 || number > 8) {
                SetError("Undefined rotation value");
                m_info.orientation = 0;
            } else {
                m_info.orientation = to_int(number);
            }
            break;
        case kTagXResolution:
            m_info.x_resolution = to_float(number);
            break;
        case kTagYResolution:
            m_info.y_resolution = to_float(number);
            break;
        case kTagResolutionUnit:
            // Stored as inches per unit through unit_in_inches: unit 3 gives 0.3937.
            m_info.resolution_unit = unit_in_inches(to_int(number));
            break;
        case kTagFNumber:
            m_info.aperture_f_number = to_float(number);
            break;
        case kTagFocalLength:
            m_info.focal_length = to_float(number);
            break;
        case kTagSubjectDistance:
            m_info.distance = to_float(number);
            break;
        case kTagExposureTime:
            m_info.exposure_time = to_float(number);
            break;
        case kTagFlash:
            // Only bit 0 of the flash value is kept.
            m_info.flash_used = to_int(number) & 1;
            break;
        case kTagPixelXDimension:
            m_info.width = to_int(number);
            break;
        case kTagPixelYDimension:
            m_info.height = to_int(number);
            break;
        case kTagFocalPlaneXRes:
            m_info.focalplane_x_res = to_float(number);
            break;
        case kTagFocalPlaneYRes:
            m_info.focalplane_y_res = to_float(number);
            break;
        case kTagFocalPlaneUnits:
            m_info.focalplane_units = unit_in_inches(to_int(number));
            break;
        case kTagExposureBias:
            m_info.exposure_bias = to_float(number);
            break;
        case kTagWhiteBalance:
            m_info.white_balance = to_int(number);
            break;
        case kTagMeteringMode:
            m_info.metering_mode = to_int(number);
            break;
        case kTagExposureProgram:
            m_info.exposure_program = to_int(number);
            break;
        case kTagIsoEquivalent:
            // Values between 0 and 50 are scaled by 200, so 2 becomes 400, while 100 stays 100.
            m_info.iso_equivalent = number < 50 && number > 0 ? to_int(number * 200) : to_int(number);
            break;
        case kTagCompressedBpp:
            m_info.compression_level = to_int(number);
            break;
        case kTagBrightness:
            m_info.brightness = to_float(number);
            break;
        case kTagThumbnailOffset:
            // Thumbnail offset and length are checked against the section in ProcessExif after the
            // walk.
            m_info.thumbnail_offset = to_uint(number);
            break;
        case kTagThumbnailLength:
            m_info.thumbnail_size = to_uint(number);
            break;
        case kTagExifOffset:
        case kTagInteropOffset: {
            // The offset is read from the entry's own value field. The nested call's result is not
            // used, so a failure below only leaves its error text while this directory carries on.
            uint64_t const offset = Get32u(value);
            if (offset >= m_length) {
                SetError("Illegal subdirectory link");
                break;
            }
            ProcessDirectory(m_base + offset, depth + 1);
            break;
        }
        default:
            break;
        }
    }

    // The link to the next directory (the thumbnail's) follows the entries.
    uint64_t const link_at = dir_offset + 2 + 12ull * entries;
    // The link is read only when its 4 bytes fit; 0 means no further directory, and following it
    // also adds one to depth.
    if (link_at + 4 <= m_length) {
        uint64_t const next = Get32u(m_base + link_at);
        if (next) {
            if (next >= m_length)
                SetError("Illegal subdirectory link");
            else
                ProcessDirectory(m_base + next, depth + 1);
        }
    }
    // True even when entries were skipped; GetLastError then tells what was met.
    return true;
}

// `data` is the TIFF header: two byte-order letters, the 16-bit value 0x2A and the 32-bit offset
// of the first directory.
bool KxExifReader::ProcessExif(uint8_t const* data, size_t length)
{
    // Zeroes the record and resets the directory count so each call starts afresh; the error text
    // is left as it was.
    std::memset(static_cast<void*>(&m_info), 0, sizeof(m_info));
    m_base = data;
    m_length = length;
    m_directories = 0;
    if (!data || length < 8) {
        SetError("Invalid Exif alignment marker.");
        return false;
    }
    // The byte order must be fixed before the first Get16u or Get32u.
    if (data[0] == 'I' && data[1] == 'I') {
        m_motorola = false;
    } else if (data[0] == 'M' && data[1] == 'M') {
        m_motorola = true;
    } else {
        SetError("Invalid Exif alignment marker.");
        return false;
    }
    uint32_t const first = Get32u(data + 4);
    // The first directory must start after the 8-byte header and inside the data.
    if (Get16u(data + 2) != 0x2A || first < 8 || first >= length) {
        SetError("Invalid Exif start (1)");
        return false;
    }
    if (!ProcessDirectory(data + first, 0)) return false;
    // A thumbnail at offset 0 or running past the data is dropped: offset 100 with length 500 in
    // 400 bytes clears both fields.
    if (m_info.thumbnail_size
        && (uint64_t(m_info.thumbnail_offset) + m_info.thumbnail_size > length
            || m_info.thumbnail_offset == 0)) {
        m_info.thumbnail_offset = 0;
        m_info.thumbnail_size = 0;
    }
    // Sensor width in inches: 3000 pixels with a unit of 1 inch and 4000 pixels per unit give
    // 0.75. Without the units tag the units stay 0 and so does the width.
    if (m_info.focalplane_x_res != 0 && m_info.width > 0)
        m_info.ccd_width = float(m_info.width * m_info.focalplane_units / m_info.focalplane_x_res);
    m_info.is_exif = true;
    return true;
}

// Starts at the file's current position, which must be the JPEG's start-of-image marker. Every
// exit returns whether EXIF data was already found, so an error met after it still returns true.
bool KxExifReader::DecodeExif(KxFile* file)
{
    std::memset(static_cast<void*>(&m_info), 0, sizeof(m_info));
    m_last_error[0] = 0;
    if (!file) return false;
    // The file must begin with the bytes FF D8.
    if (file->GetC() != 0xFF || file->GetC() != 0xD8) {
        SetError("No image in jpeg!\n");
        return false;
    }
    bool found = false;
    for (int sections = 0;; ++sections) {
        if (sections >= kMaxSections) {
            SetError("Too many sections in jpg file");
            return found;
        }
        long marker = 0;
        int padding = 0;
        // Each marker follows one or more FF bytes; the seventeenth FF in a row is refused.
        for (;;) {
            marker = file->GetC();
            if (marker != 0xFF) break;
            if (++padding > 16) {
                SetError("too many padding bytes!");
                return found;
            }
        }
        // GetC gives -1 at the end, which ends the padding loop and lands here.
        if (marker < 0) {
            SetError("Premature end of file?");
            return found;
        }
        // A byte that does not follow FF cannot be a marker.
        if (padding == 0) {
            SetError("invalid marker");
            return found;
        }
        long const high = file->GetC();
        long const low = file->GetC();
        if (high < 0 || low < 0) {
            SetError("Premature end of file?");
            return found;
        }
        // The big-endian length counts its own two bytes: 00 10 means 14 bytes of payload.
        size_t const item_length = size_t((high << 8) | low);
        if (item_length < 2) {
            SetError("invalid marker");
            return found;
        }
        std::vector<uint8_t> data;
        try {
            // resize may throw on a huge length; that is turned into an error here.
            data.resize(item_length - 2);
        } catch (std::bad_alloc const&) {
            SetError("Could not allocate memory");
            return found;
        }
        if (!data.empty() && file->Read(data.data(), 1, data.size()) != data.size()) {
            SetError("Premature end of file?");
            return found;
        }
        switch (marker) {
        // At start of scan only that segment's header has been read, and the walk stops before the
        // image data.
        case 0xDA: // start of scan: the image data follows
            return found;
        case 0xD9: // end of image without image data
            SetError("No image in jpeg!\n");
            return found;
        case 0xE1:
            // Only the first valid Exif section is used; later APP1 sections are read and skipped.
            if (!found) {
                if (data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
                    // A failed attempt puts back the record as it was, since ProcessExif zeroes it
                    // first.
                    KxExifInfo saved = m_info;
                    found = ProcessExif(data.data() + 6, data.size() - 6);
                    if (!found) m_info = saved;
                } else {
                    SetError("Incorrect Exif header");
                }
            }
            break;
        default:
            break;
        }
    }
}
