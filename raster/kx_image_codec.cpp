/*
 * Decodes images into a KxImage and encodes them out, one routine per format. Decoding never
 * writes into this object directly: DecodeAs builds a temporary codec, gives it this image's
 * settings with CopyInfo, and on success moves the result in with Transfer; on failure only the
 * codec's error text is copied back. JPEG goes through KxImageJPG, and the other formats go
 * through KxImage's own routines. With kFormatUnknown, Decode tries BMP, JPEG, PNG and WBMP in
 * that order from the same file position.
 */
#include "raster/kx_file.h"
#include "raster/kx_image.h"
#include "raster/kx_image_jpg.h"

#include <initializer_list>

void KxImage::SetDimensionsOnly(uint32_t width, uint32_t height)
{
    m_header.biWidth = int32_t(width);
    m_header.biHeight = int32_t(height);
    SetLastError("output dimensions returned");
}

bool KxImage::DecodeAs(KxFile* file, uint32_t type)
{
    if (type == kFormatJpg) {
        KxImageJPG codec;
        // The codec starts from this image's settings, so options set before decoding carry into
        // the decode.
        codec.CopyInfo(*this);
        if (codec.Decode(file)) return Transfer(codec);
        SetLastError(codec.GetLastError());
        return false;
    }
    KxImage codec(type);
    codec.CopyInfo(*this);
    bool ok = false;
    switch (type) {
    case kFormatBmp:
        ok = codec.DecodeBMP(file);
        break;
    case kFormatPng:
        ok = codec.DecodePNG(file);
        break;
    case kFormatWbmp:
        ok = codec.DecodeWBMP(file);
        break;
    default:
        break;
    }
    if (ok) {
        // The codec's type is set before Transfer so the result records the format it was decoded
        // as.
        codec.m_info.type = type;
        return Transfer(codec);
    }
    SetLastError(codec.GetLastError());
    return false;
}

bool KxImage::Decode(KxFile* file, uint32_t type)
{
    if (!file) {
        SetLastError("null file handler");
        return false;
    }
    // Any type in the range kFormatBmp to kFormatWbmp goes to DecodeAs; a value in that range
    // without a case there fails in its default branch.
    if (type >= kFormatBmp && type <= kFormatWbmp) return DecodeAs(file, type);
    if (type == kFormatUnknown) {
        long const position = file->Tell();
        for (uint32_t candidate : { kFormatBmp, kFormatJpg, kFormatPng, kFormatWbmp }) {
            // Each candidate starts from the position recorded before the loop, because a failed
            // attempt may have consumed bytes.
            file->Seek(position, 0);
            if (DecodeAs(file, candidate)) return true;
        }
    }
    SetLastError("Decode: Unknown or wrong format");
    return false;
}

bool KxImage::Encode(KxFile* file, uint32_t type)
{
    switch (type) {
    case kFormatBmp:
        return EncodeBMP(file);
    case kFormatPng:
        return EncodePNG(file);
    case kFormatWbmp:
        return EncodeWBMP(file);
    case kFormatJpg: {
        // EncodeCheck runs before the JPEG codec is built, so a failed check returns with its own
        // error text.
        if (!EncodeCheck(file)) return false;
        KxImageJPG codec;
        codec.Ghost(this);
        if (codec.Encode(file)) return true;
        SetLastError(codec.GetLastError());
        return false;
    }
    default:
        SetLastError("Encode: Unknown format");
        return false;
    }
}
