#pragma once

#include "raster/kx_exif.h"
#include "raster/kx_image.h"

#include <cstdio>

struct KxJpegDecodeState;
struct KxJpegEncodeState;

// The JPEG codec (format id 2) over libjpeg, with the EXIF reader. Decode reads the file's
// EXIF data first: its resolution, when present, wins over the JFIF density.
//
// Codec options (SetCodecOption) read by Decode: 0x80 gray output; 0x100 quantised colours
// (the JPEG quality value is the number of colours, 8 to 256); 0x200 the DCT method from
// bits 16-17 of the option; 0x400 no fancy upsampling; 0x800 no block smoothing. Encode
// reads bit 0: force baseline quantisation tables. One thread at a time.
class KxImageJPG : public KxImage {
public:
    KxImageJPG();
    KxImageJPG(KxImageJPG const& other);
    KxImageJPG& operator=(KxImageJPG const& other);
    ~KxImageJPG() override;

    using KxImage::Decode;
    using KxImage::Encode;

    // Decodes into this image; false with libjpeg's message (or "Cancelled") in the last error.
    bool Decode(KxFile* file);
    bool Decode(FILE* file);
    // Encodes a 24-bit image, or an image with a gray-scale palette, as a JFIF file whose
    // density is the image's dots per inch.
    bool Encode(KxFile* file);
    bool Encode(FILE* file);
    // Reads the EXIF data; true when there was some. Problems go to the last error.
    bool DecodeExif(KxFile* file);
    bool DecodeExif(FILE* file);

    KxExifInfo const& GetExifInfo() const { return m_exif; }

private:
    bool DecodeBody(KxJpegDecodeState* state);
    bool EncodeBody(KxJpegEncodeState* state);

    KxExifInfo m_exif {};
};
