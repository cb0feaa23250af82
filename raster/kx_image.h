#pragma once

#include "platform/base/resources.h"
#include "raster/dib_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

class KxFile;
struct tagKxTextInfo;

namespace platform::gdi {
class Bitmap;
class DeviceContext;
class MemoryBlock;
class Palette;
struct Rect;
} // namespace platform::gdi

// The two bitmaps of an icon: the colour image and its monochrome mask (1 where the icon is
// transparent).
struct KxIconInfo {
    std::shared_ptr<platform::gdi::Bitmap> color;
    std::shared_ptr<platform::gdi::Bitmap> mask;
};

// The information record of a KxImage.
struct KxImageInfo {
    uint32_t eff_width { 0 }; // bytes per pixel row, a multiple of 4
    uint8_t* image { nullptr }; // the first (bottom) pixel row inside the DIB block
    uint32_t type { 0 }; // format id, KxImage::Format
    // A caller sets it non-zero to abort a decoder; -1 asks decoders for the dimensions only.
    int32_t escape { 0 };
    int32_t progress { 0 };
    char last_error[256] {};
    uint8_t jpeg_quality { 90 };
    uint8_t jpeg_scale { 0 };
    int32_t x_dpi { 96 };
    int32_t y_dpi { 96 };
    int32_t trans_index { -1 };
    kx_dib::RGBQUAD trans_color {};
    uint8_t alpha_max { 255 };
    bool enabled { true };
    int32_t x_offset { 0 };
    int32_t y_offset { 0 };
    uint32_t frame_delay { 0 };
    int32_t frame { 0 };
    int32_t num_frames { 0 };
    uint32_t codec_option { 0 };
    uint32_t flags { 0 };
    class KxImage* ghost { nullptr }; // the image whose buffers this one borrows
    bool alpha_palette_enabled { false };
    kx_dib::RGBQUAD last_color {}; // cache of the last nearest-colour search
    uint8_t last_color_index { 0 };
    bool last_color_valid { false };
};

// An in-memory raster image: one device-independent bitmap (a 40-byte BITMAPINFOHEADER,
// the palette, then the pixel rows bottom-up, each padded to 4 bytes; 1, 4, 8 or 24 bits
// per pixel) with an optional alpha plane (width x height bytes, rows bottom-up, no padding)
// and selection plane. Loads and saves BMP, JPEG, PNG and WBMP.
//
// Rows are counted from the bottom and x from the left. Members report failure by their
// result and leave a text in GetLastError(); nothing throws to the caller. An image is used
// by one thread at a time.
class KxImage {
public:
    using RGBQUAD = kx_dib::RGBQUAD;
    using BITMAPINFOHEADER = kx_dib::BITMAPINFOHEADER;
    using COLORREF = kx_dib::COLORREF;
    struct rgb_color {
        uint8_t r, g, b;
    };

    enum Format : uint32_t {
        kFormatUnknown = 0,
        kFormatBmp = 1,
        kFormatJpg = 2,
        kFormatPng = 3,
        kFormatWbmp = 4
    };
    // Parts of an image that Copy() takes over.
    enum CopyParts : unsigned { kCopyPixels = 1, kCopySelection = 2, kCopyAlpha = 4, kCopyAll = 7 };
    enum class Alpha { Without, With };
    enum class FlagLock { Reserved, Unlocked };

    // The pixel memory one image may hold: its pixel rows (padding included), its alpha and
    // selection planes, and the whole-image buffers of the decoder that fills it. Images and
    // decoders check it before they allocate, so that a small file claiming a huge image fails
    // at once with "KXIMAGE_MAX_MEMORY exceeded". One setting for the whole process.
    static constexpr uint64_t kDefaultMaxMemory = uint64_t { 1 } << 30;
    // Sets the limit for every image of the process (0 restores the default). A host sets it
    // at start-up; any thread.
    static void SetMaxMemory(uint64_t bytes);
    static uint64_t GetMaxMemory();

    explicit KxImage(uint32_t type = kFormatUnknown);
    KxImage(uint32_t width, uint32_t height, uint32_t bpp, uint32_t type = kFormatUnknown);
    KxImage(KxImage const& source, unsigned parts = kCopyAll);
    KxImage(char const* file_name, uint32_t type);
    KxImage(FILE* stream, uint32_t type);
    KxImage(KxFile* stream, uint32_t type);
    KxImage(uint8_t* buffer, uint32_t size, uint32_t type);
    virtual ~KxImage();
    KxImage& operator=(KxImage const& source);

    // ---- Life cycle
    void Startup(uint32_t type = kFormatUnknown);
    // A new image; bpp is rounded up to 1, 4, 8 or 24. The palette and pixels are zero.
    // Null (with the last error set) when the size is not positive, its pixel bytes exceed
    // GetMaxMemory() or cannot be allocated, or when this image is a ghost.
    void* Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t type = kFormatUnknown);
    // Frees the buffers; false (freeing nothing) for a ghost.
    bool Destroy();
    void Copy(KxImage const& source, unsigned parts = kCopyAll);
    // Takes over the buffers of `from`, which is left empty.
    bool Transfer(KxImage& from);
    // Borrows the header, information and buffers of `from`, which must outlive this image;
    // Destroy() then frees nothing. Used by the encoders.
    void Ghost(KxImage const* from);
    // Copies the information record of `from` while this image has no pixels.
    void CopyInfo(KxImage const& from);

    // ---- Accessors
    void* GetDIB() const { return m_dib; }
    uint32_t GetHeight() const { return uint32_t(m_header.biHeight); }
    uint32_t GetWidth() const { return uint32_t(m_header.biWidth); }
    uint32_t GetEffWidth() const { return m_info.eff_width; }
    uint32_t GetNumColors() const { return m_header.biClrUsed; }
    uint16_t GetBpp() const { return m_header.biBitCount; }
    uint32_t GetType() const { return m_info.type; }
    char const* GetLastError() const { return m_info.last_error; }
    char const* GetVersion() const { return "KxImage 1.0"; }
    uint32_t GetFrameDelay() const { return m_info.frame_delay; }
    void SetFrameDelay(uint32_t delay) { m_info.frame_delay = delay; }
    void GetOffset(int32_t* x, int32_t* y) const;
    void SetOffset(int32_t x, int32_t y);
    uint8_t GetJpegQuality() const { return m_info.jpeg_quality; }
    void SetJpegQuality(uint8_t quality) { m_info.jpeg_quality = quality; }
    uint8_t GetJpegScale() const { return m_info.jpeg_scale; }
    void SetJpegScale(uint8_t scale) { m_info.jpeg_scale = scale; }
    int32_t GetXDPI() const { return m_info.x_dpi; }
    int32_t GetYDPI() const { return m_info.y_dpi; }
    // Store the resolution and set the pixels per metre to floor(dpi x 39.37 + 0.5).
    void SetXDPI(int32_t dpi);
    void SetYDPI(int32_t dpi);
    // 0 or above 256 means all colours.
    uint32_t GetClrImportant() const { return m_header.biClrImportant; }
    void SetClrImportant(uint32_t colors);
    int32_t GetProgress() const { return m_info.progress; }
    void SetProgress(int32_t progress) { m_info.progress = progress; }
    int32_t GetEscape() const { return m_info.escape; }
    void SetEscape(int32_t escape) { m_info.escape = escape; }
    int32_t GetTransIndex() const { return m_info.trans_index; }
    void SetTransIndex(int32_t index) { m_info.trans_index = index; }
    // The palette entry of the transparent index for images of 8 bits or fewer, else the
    // stored colour.
    RGBQUAD GetTransColor() const;
    void SetTransColor(RGBQUAD color);
    bool IsTransparent() const { return m_info.trans_index >= 0; }
    uint32_t GetCodecOption() const { return m_info.codec_option; }
    void SetCodecOption(uint32_t option) { m_info.codec_option = option; }
    uint32_t GetFlags() const { return m_info.flags; }
    // With FlagLock::Reserved only the low 16 bits are kept.
    void SetFlags(uint32_t flags, FlagLock lock = FlagLock::Reserved);
    bool IsIndexed() const { return m_header.biClrUsed != 0; }
    bool IsValid() const { return m_dib != nullptr; }
    bool IsEnabled() const { return m_info.enabled; }
    void Enable(bool enabled = true) { m_info.enabled = enabled; }
    int32_t GetNumFrames() const { return m_info.num_frames; }
    int32_t GetFrame() const { return m_info.frame; }
    void SetFrame(int32_t frame) { m_info.frame = frame; }
    // 4 with an alpha plane, else 1 for 8 bits or fewer, else 2.
    uint8_t GetColorType() const;
    // Header + palette + pixel bytes; 0 without an image.
    size_t GetSize() const;
    bool IsInside(int32_t x, int32_t y) const;
    // Fills every pixel byte.
    void Clear(uint8_t value = 0);
    // Row 0: the pixel area; row r: memory row r from the bottom. Null when r is not below the
    // height or there is no image.
    uint8_t* GetBits(uint32_t row = 0) const;
    KxImageInfo const& GetInfo() const { return m_info; }
    BITMAPINFOHEADER const& GetHeader() const { return m_header; }

    // ---- Palette and pixels
    uint32_t GetPaletteSize() const { return m_header.biClrUsed * 4; }
    // Null for 24-bit images. Palette writes through this pointer bypass the
    // nearest-colour cache: call SetPalette* instead where the cache matters.
    RGBQUAD* GetPalette() const;
    RGBQUAD GetPaletteColor(uint8_t index) const;
    bool GetPaletteColor(uint8_t index, uint8_t* r, uint8_t* g, uint8_t* b) const;
    void SetPaletteColor(uint8_t index, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha = 0);
    void SetPaletteColor(uint8_t index, RGBQUAD color);
    void SetPaletteColor(uint8_t index, COLORREF color);
    void SetPalette(uint32_t count, uint8_t const* red, uint8_t const* green, uint8_t const* blue);
    void SetPalette(rgb_color const* colors, uint32_t count = 256);
    void SetPalette(RGBQUAD const* palette, uint32_t count = 256);
    void SetGrayPalette();
    void SetStdPalette();
    void BlendPalette(COLORREF color, int32_t percent);
    bool IsGrayScale() const;
    // Exchanges palette entries a and b and renumbers the pixels that use them.
    void SwapIndex(uint8_t a, uint8_t b);
    uint8_t GetNearestIndex(RGBQUAD color);
    uint8_t GetPixelIndex(int32_t x, int32_t y) const;
    RGBQUAD GetPixelColor(int32_t x, int32_t y, Alpha alpha = Alpha::With) const;
    uint8_t GetPixelGray(int32_t x, int32_t y) const;
    void SetPixelIndex(int32_t x, int32_t y, uint8_t index);
    void SetPixelColor(int32_t x, int32_t y, RGBQUAD color, Alpha alpha = Alpha::Without);
    void SetPixelColor(int32_t x, int32_t y, COLORREF color);
    // A straight line of single-pixel writes from (start_x, start_y) to (end_x, end_y).
    void DrawLine(int32_t start_x, int32_t start_y, int32_t end_x, int32_t end_y, RGBQUAD color,
        Alpha alpha = Alpha::Without);
    void DrawLine(int32_t start_x, int32_t start_y, int32_t end_x, int32_t end_y, COLORREF color);
    bool IsTransparent(int32_t x, int32_t y) const;
    static RGBQUAD RGBtoRGBQUAD(COLORREF color);
    static COLORREF RGBQUADtoRGB(RGBQUAD color);
    // Swaps the first and third byte of each 3-byte pixel.
    static void RGBtoBGR(uint8_t* buffer, size_t length);
    static int CompareColors(void const* a, void const* b);
    // Rebuilds this image as 24 bits from 16- or 32-bit pixels `source` (rows bottom-up, each
    // padded to 4 bytes) of this image's width and height, decoded with the three masks. A
    // zero mask gives 0 in its channel.
    void Bitfield2RGB(
        uint8_t const* source, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask, uint8_t bpp);

    // ---- Selection
    bool SelectionCreate();
    bool SelectionDelete();
    bool SelectionIsValid() const { return m_selection != nullptr; }
    void SelectionSet(int32_t x, int32_t y, uint8_t level);
    uint8_t SelectionGet(int32_t x, int32_t y) const;
    // The bounding box of the selected pixels [left, right] x [bottom, top]; false when
    // nothing is selected.
    bool SelectionGetBox(int32_t* left, int32_t* bottom, int32_t* right, int32_t* top) const;

    // ---- Alpha
    bool AlphaCreate();
    void AlphaDelete();
    void AlphaClear();
    void AlphaSet(uint8_t level);
    void AlphaSet(int32_t x, int32_t y, uint8_t level);
    uint8_t AlphaGet(int32_t x, int32_t y) const;
    void AlphaInvert();
    bool AlphaCopy(KxImage const& from);
    // The pixel rows of `from`, an 8-bit gray-scale image of this image's size, become the
    // alpha plane.
    bool AlphaSet(KxImage const& from);
    uint8_t AlphaGetMax() const { return m_info.alpha_max; }
    void AlphaSetMax(uint8_t max) { m_info.alpha_max = max; }
    bool AlphaIsValid() const { return m_alpha != nullptr; }
    uint8_t* AlphaGetBits() const { return m_alpha; }
    // Blends the alpha plane and palette alpha over the transparent colour and drops them.
    void AlphaStrip();
    bool AlphaFlip();
    bool AlphaMirror();
    // `out` becomes an 8-bit gray image of the alpha plane.
    bool AlphaSplit(KxImage* out) const;
    // `out` becomes an 8-bit gray image of the palette alpha of each pixel.
    bool AlphaPaletteSplit(KxImage* out) const;
    void AlphaPaletteClear();
    bool AlphaPaletteIsValid() const;
    void AlphaPaletteEnable(bool enable = true) { m_info.alpha_palette_enabled = enable; }
    bool AlphaPaletteIsEnabled() const { return m_info.alpha_palette_enabled; }

    // ---- Transformations (false without an image)
    // Every image, indexed ones included, becomes an 8-bit image with the gray palette whose
    // index is (306 R + 601 G + 117 B) >> 10; the alpha and selection planes stay.
    bool GrayScale();
    bool Flip();
    bool Mirror();
    bool RotateLeft(KxImage* out = nullptr);
    bool RotateRight(KxImage* out = nullptr);
    // Above 8 bits the pixel bytes (inside the selection's box) and the transparent colour are
    // complemented; indexed images complement their palette, or their indexes when the palette
    // is the gray one.
    bool Negative();

    // ---- Files and formats
    // Decodes `file_name` as `type`; a failed typed attempt falls back to detection and keeps
    // the typed attempt's error text when detection fails too.
    bool Load(char const* file_name, uint32_t type = kFormatUnknown);
    bool Save(char const* file_name, uint32_t type);
    // Type 0 detects by trial: BMP, JPEG, PNG, WBMP.
    bool Decode(KxFile* file, uint32_t type);
    bool Decode(FILE* file, uint32_t type);
    bool Decode(uint8_t* buffer, uint32_t size, uint32_t type);
    bool Encode(KxFile* file, uint32_t type);
    bool Encode(FILE* file, uint32_t type);
    // With `buffer` null on entry: encodes into a new block that the caller frees with
    // std::free, and its size. False when `buffer` is not null.
    bool Encode(uint8_t*& buffer, long& size, uint32_t type);
    // Multi-page encoding is not supported by any format: always false.
    bool Encode(KxFile* file, KxImage** images, int count, uint32_t type);
    bool Encode(FILE* file, KxImage** images, int count, uint32_t type);
    // Decodes a module's resource as found by platform::base::find_resource(); nullopt or no
    // bytes give "Unable to load resource!".
    bool LoadResource(std::optional<std::span<std::byte const>> const& resource, uint32_t type,
        platform::base::ModuleHandle module = nullptr);

    // ---- Platform bitmaps and drawing. Device coordinates have y downwards; (x, y) is where
    // the image's top-left corner goes. Members answer 0, false or null without an image.
    using BitmapPtr = std::shared_ptr<platform::gdi::Bitmap>;
    using MemoryHandle = std::unique_ptr<platform::gdi::MemoryBlock>;
    using Rect = platform::gdi::Rect;
    using DeviceContext = platform::gdi::DeviceContext;

    // A bitmap of the image, owned by the caller: with a context, one in that device's layout;
    // without, a DIB section with the image's header and palette.
    BitmapPtr MakeBitmap(DeviceContext* dc = nullptr) const;
    // A movable, zeroed block holding a copy of the DIB (header, palette, pixels).
    MemoryHandle CopyToHandle() const;
    // Builds the image from a packed DIB in `handle`, checking every size against the block.
    bool CreateFromHANDLE(platform::gdi::MemoryBlock const* handle);
    // Builds the image from a bitmap (1, 4 and 8 bits keep their depth and colour table, deeper
    // bitmaps become 24 bits), read through the screen's context with `palette` selected.
    bool CreateFromHBITMAP(
        platform::gdi::Bitmap const* bitmap, std::shared_ptr<platform::gdi::Palette const> palette = nullptr);
    // The colour bitmap becomes the image and the inverted mask its alpha plane; both
    // bitmaps are released.
    bool CreateFromHICON(KxIconInfo icon);
    // Draws the image into (x, y, width, height), -1 meaning the image's own size, blending
    // over the device where it has transparency or alpha; `clip` limits the drawing and the
    // caller's clip region is restored afterwards. 1 drawn, 0 not.
    long Draw(DeviceContext* dc, int32_t x = 0, int32_t y = 0, int32_t width = -1, int32_t height = -1,
        Rect const* clip = nullptr);
    long Draw(DeviceContext* dc, Rect const& rect, Rect const* clip = nullptr);
    // Draws stretched with the transparent colour as a mask, when the area is visible.
    long Draw2(DeviceContext* dc, int32_t x = 0, int32_t y = 0, int32_t width = -1, int32_t height = -1);
    long Draw2(DeviceContext* dc, Rect const& rect);
    // Stretches the whole image onto the rectangle with the raster operation.
    long Stretch(
        DeviceContext* dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop = 0x00CC0020);
    long Stretch(DeviceContext* dc, Rect const& rect, uint32_t rop = 0x00CC0020);
    // Covers `rect` with copies of the image at its own size, the last row and column cut.
    long Tile(DeviceContext* dc, Rect const& rect);
    // Paints `text` into the image's pixels (or, with Alpha::With, its alpha plane too) with its
    // top-left at (x, y), y counted from the image's top. `dc` may be null. Answers false when
    // the font or the text cannot be rendered.
    bool DrawString(DeviceContext* dc, int32_t x, int32_t y, char const* text, RGBQUAD color,
        char const* font, int32_t size = 0, int32_t weight = 400, uint8_t italic = 0, uint8_t underline = 0,
        Alpha alpha = Alpha::Without);
    bool DrawStringEx(
        DeviceContext* dc, int32_t x, int32_t y, tagKxTextInfo* info, Alpha alpha = Alpha::Without);
    static void InitTextInfo(tagKxTextInfo* info);

protected:
    void SetLastError(char const* text);
    // The last-error buffer itself (256 bytes), for C callbacks of the codec libraries.
    char* LastErrorBuffer() { return m_info.last_error; }
    // Rows and pixel bytes of a valid image, for codecs.
    uint8_t* PixelRow(uint32_t row) const { return m_info.image + size_t(row) * m_info.eff_width; }
    void InvalidateNearestCache() { m_info.last_color_valid = false; }
    // The input checks of every encoder: "null file handler", "null image!!!".
    bool EncodeCheck(KxFile* file);
    // Copies the header copy into the DIB block.
    void WriteHeaderToBlock();
    // Width and height of an image decoded with escape -1 (no pixels).
    void SetDimensionsOnly(uint32_t width, uint32_t height);
    // True when `bytes` of pixel memory fit GetMaxMemory(); otherwise the last error becomes
    // "KXIMAGE_MAX_MEMORY exceeded". Decoders ask it for their whole need before Create.
    bool FitsMaxMemory(uint64_t bytes);
    // The pixel bytes of an image of that size and depth (bpp as Create rounds it).
    static uint64_t PixelBytes(uint32_t width, uint32_t height, uint32_t bpp);

private:
    bool DecodeAs(KxFile* file, uint32_t type);
    bool DecodeBMP(KxFile* file);
    bool EncodeBMP(KxFile* file);
    bool DecodeWBMP(KxFile* file);
    bool EncodeWBMP(KxFile* file);
    bool DecodePNG(KxFile* file);
    bool EncodePNG(KxFile* file);
    size_t AlphaPixels() const { return size_t(GetWidth()) * GetHeight(); }
    // A new, uninitialised plane of AlphaPixels() bytes, when it fits the memory limit beside
    // the pixels and the planes already held; null with the last error set otherwise.
    uint8_t* NewPlane();
    void FreeBuffers();

    friend struct KxPngCodec;

    uint8_t* m_dib { nullptr };
    BITMAPINFOHEADER m_header {};
    KxImageInfo m_info {};
    uint8_t* m_selection { nullptr };
    uint8_t* m_alpha { nullptr };
    KxImage** m_frames { nullptr }; // owned sub-image frames
    uint32_t m_frame_count { 0 };
};
