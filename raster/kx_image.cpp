/*
 * Holds an in-memory bitmap as one block laid out as header, palette and pixel rows, together with
 * optional alpha and selection planes and owned frames. m_header is the working copy of the header
 * and WriteHeaderToBlock mirrors it into the block's first bytes. Every allocation is first
 * checked against one process-wide cap in g_max_memory. Files, C streams, memory buffers and
 * resources are all wrapped in KxFile objects and passed to the Decode and Encode overloads that
 * take a KxFile. An image made by Ghost shares another image's buffers and refuses Destroy, so it
 * never frees them.
 */
#include "raster/kx_image.h"

#include "raster/kx_io_file.h"
#include "raster/kx_mem_file.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Rounds up to the depths the block supports: 2 becomes 4, 5 becomes 8, and 16 or 32 become 24.
uint32_t round_bpp(uint32_t bpp)
{
    if (bpp <= 1) return 1;
    if (bpp <= 4) return 4;
    if (bpp <= 8) return 8;
    return 24;
}

// Rounds dpi times inches per metre: 96 dpi gives 3779.53, rounded to 3780, the value Startup
// uses.
int32_t dpi_to_ppm(int32_t dpi)
{
    return int32_t(std::floor(double(dpi) * 39.37007874015748 + 0.5));
}

// One cap for the whole process. Relaxed order is enough because no other data is published with
// it.
std::atomic<uint64_t> g_max_memory { KxImage::kDefaultMaxMemory };

} // namespace

void KxImage::SetMaxMemory(uint64_t bytes)
{
    // 0 puts back the default instead of allowing nothing.
    g_max_memory.store(bytes ? bytes : kDefaultMaxMemory, std::memory_order_relaxed);
}

uint64_t KxImage::GetMaxMemory()
{
    return g_max_memory.load(std::memory_order_relaxed);
}

// Records the error text when refusing, so callers only need to return.
bool KxImage::FitsMaxMemory(uint64_t bytes)
{
    if (bytes <= GetMaxMemory()) return true;
    SetLastError("KXIMAGE_MAX_MEMORY exceeded");
    return false;
}

// Rows are padded to 4 bytes: width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes a row.
uint64_t KxImage::PixelBytes(uint32_t width, uint32_t height, uint32_t bpp)
{
    // Below 2^33 bytes per row and 2^32 rows: the product fits 64 bits whenever the
    // height fits 31 bits; a larger one saturates.
    uint64_t const row = (uint64_t(width) * round_bpp(bpp) + 31) / 32 * 4;
    if (height && row > std::numeric_limits<uint64_t>::max() / height)
        return std::numeric_limits<uint64_t>::max();
    return row * height;
}

// Allocates one plane with malloc; FreeBuffers releases it with free, and it returns null without
// pixels.
uint8_t* KxImage::NewPlane()
{
    if (!m_dib) return nullptr;
    uint64_t const plane = AlphaPixels();
    // The cap covers all the pixel data that would be held afterwards: pixels, any existing alpha
    // and selection planes, and the new plane.
    uint64_t const held = uint64_t(m_header.biSizeImage) + (m_alpha ? plane : 0) + (m_selection ? plane : 0);
    if (!FitsMaxMemory(held + plane)) return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(plane));
    if (!block) SetLastError("KxImage can't allocate memory");
    return block;
}

KxImage::KxImage(uint32_t type)
{
    Startup(type);
}

// Every constructor runs Startup first, so the pointers are null before Create, Copy, Load or
// Decode calls Destroy.
KxImage::KxImage(uint32_t width, uint32_t height, uint32_t bpp, uint32_t type)
{
    Startup(type);
    Create(width, height, bpp, type);
}

// `parts` chooses what Copy brings over: pixels, selection, alpha.
KxImage::KxImage(KxImage const& source, unsigned parts)
{
    Startup(source.GetType());
    Copy(source, parts);
}

KxImage::KxImage(char const* file_name, uint32_t type)
{
    Startup(type);
    Load(file_name, type);
}

KxImage::KxImage(FILE* stream, uint32_t type)
{
    Startup(type);
    Decode(stream, type);
}

KxImage::KxImage(KxFile* stream, uint32_t type)
{
    Startup(type);
    Decode(stream, type);
}

KxImage::KxImage(uint8_t* buffer, uint32_t size, uint32_t type)
{
    Startup(type);
    Decode(buffer, size, type);
}

KxImage::~KxImage()
{
    Destroy();
}

KxImage& KxImage::operator=(KxImage const& source)
{
    // Copy also ignores self-copy; this check only skips the call.
    if (this != &source) Copy(source, kCopyAll);
    return *this;
}

// Sets every member without freeing anything, so it belongs only before any buffer exists.
void KxImage::Startup(uint32_t type)
{
    m_dib = nullptr;
    m_selection = nullptr;
    m_alpha = nullptr;
    m_frames = nullptr;
    m_frame_count = 0;
    m_header = BITMAPINFOHEADER {};
    m_info = KxImageInfo {};
    m_info.type = type;
    m_info.jpeg_quality = 90;
    m_info.alpha_max = 255;
    // -1 marks no transparent palette index.
    m_info.trans_index = -1;
    m_info.enabled = true;
    m_info.x_dpi = 96;
    m_info.y_dpi = 96;
    m_header.biXPelsPerMeter = 3780;
    m_header.biYPelsPerMeter = 3780;
}

// A null text leaves an empty message; longer text is cut to the buffer.
void KxImage::SetLastError(char const* text)
{
    std::snprintf(m_info.last_error, sizeof(m_info.last_error), "%s", text ? text : "");
}

void* KxImage::Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t type)
{
    // Frees the old buffers first; a ghost refuses, so Create fails on it.
    if (!Destroy()) return nullptr;
    // Sizes must fit the header's signed 32-bit fields.
    if (width == 0 || height == 0 || width > uint32_t(std::numeric_limits<int32_t>::max())
        || height > uint32_t(std::numeric_limits<int32_t>::max())) {
        SetLastError("KxImage::Create invalid size");
        return nullptr;
    }
    bpp = round_bpp(bpp);
    uint64_t const image_size = PixelBytes(width, height, bpp);
    if (!FitsMaxMemory(image_size)) return nullptr;
    uint64_t const eff_width = ((uint64_t(width) * bpp) + 31) / 32 * 4;
    // A palette of 2, 16 or 256 entries for 1, 4 and 8 bits; 24 bits has none.
    uint32_t const colors = bpp == 1 ? 2 : bpp == 4 ? 16 : bpp == 8 ? 256 : 0;
    // For example 10 by 10 at 8 bits: the 40-byte header, 1024 palette bytes and 12 * 10 pixel
    // bytes.
    uint64_t const block_size = sizeof(BITMAPINFOHEADER) + uint64_t(colors) * 4 + image_size;
    // The header records the pixel bytes in 32 bits.
    if (image_size > std::numeric_limits<uint32_t>::max()
        || block_size > std::numeric_limits<size_t>::max()) {
        SetLastError("KXIMAGE_MAX_MEMORY exceeded");
        return nullptr;
    }

    m_header.biSize = sizeof(BITMAPINFOHEADER);
    m_header.biWidth = int32_t(width);
    m_header.biHeight = int32_t(height);
    m_header.biPlanes = 1;
    m_header.biBitCount = uint16_t(bpp);
    m_header.biCompression = kx_dib::kBI_RGB;
    m_header.biSizeImage = uint32_t(image_size);
    m_header.biClrUsed = colors;
    m_info.eff_width = uint32_t(eff_width);

    // calloc zeroes the palette and pixels, so a new image is black.
    m_dib = static_cast<uint8_t*>(std::calloc(1, size_t(block_size)));
    if (!m_dib) {
        SetLastError("KxImage::Create can't allocate memory");
        return nullptr;
    }
    WriteHeaderToBlock();
    // Pixels start after the header and the palette.
    m_info.image = m_dib + sizeof(BITMAPINFOHEADER) + GetPaletteSize();
    m_info.type = type;
    InvalidateNearestCache();
    return m_dib;
}

// Every change to m_header is followed by this call so the block's copy stays the same.
void KxImage::WriteHeaderToBlock()
{
    if (m_dib) std::memcpy(m_dib, &m_header, sizeof(m_header));
}

// Frames are objects deleted one by one and then their array; the planes and the block come from
// malloc and calloc and go back through free.
void KxImage::FreeBuffers()
{
    if (m_frames) {
        for (uint32_t i = 0; i < m_frame_count; ++i)
            delete m_frames[i];
        delete[] m_frames;
        m_frames = nullptr;
        m_frame_count = 0;
    }
    std::free(m_selection);
    m_selection = nullptr;
    std::free(m_alpha);
    m_alpha = nullptr;
    std::free(m_dib);
    m_dib = nullptr;
    m_info.image = nullptr;
}

bool KxImage::Destroy()
{
    // A ghost's buffers belong to its source, so nothing is freed and callers see false.
    if (m_info.ghost) return false;
    FreeBuffers();
    return true;
}

// Nothing happens when the target is a ghost. The info is taken first so that Create, called next,
// sets the image pointer, row width and type for this block; ghost, image pointer and colour cache
// are not shared.
void KxImage::Copy(KxImage const& source, unsigned parts)
{
    if (m_info.ghost || this == &source) return;
    m_info = source.m_info;
    m_info.ghost = nullptr;
    m_info.image = nullptr;
    m_info.last_color_valid = false;
    // A source without pixels leaves this image empty with the source's header.
    if (!source.m_dib) {
        Destroy();
        m_header = source.m_header;
        return;
    }
    if (!Create(source.GetWidth(), source.GetHeight(), source.GetBpp(), source.GetType())) return;
    if (parts & kCopyPixels) {
        // The whole block, header included, is copied, so m_header is taken too to keep both
        // copies equal.
        std::memcpy(m_dib, source.m_dib, source.GetSize());
        m_header = source.m_header;
    } else {
        // Only as much palette as both images have.
        uint32_t const bytes = std::min(source.GetPaletteSize(), GetPaletteSize());
        if (bytes) std::memcpy(GetPalette(), source.GetPalette(), bytes);
        // The resolution came with the information record: the header's pixels per metre,
        // which the encoders write, follow it.
        m_header.biXPelsPerMeter = source.m_header.biXPelsPerMeter;
        m_header.biYPelsPerMeter = source.m_header.biYPelsPerMeter;
        WriteHeaderToBlock();
    }
    // Each plane copy is only tried when asked for and present in the source; when NewPlane
    // refuses, that plane stays null with the error set.
    size_t const plane = AlphaPixels();
    if ((parts & kCopySelection) && source.m_selection) {
        m_selection = NewPlane();
        if (m_selection) std::memcpy(m_selection, source.m_selection, plane);
    }
    if ((parts & kCopyAlpha) && source.m_alpha) {
        m_alpha = NewPlane();
        if (m_alpha) std::memcpy(m_alpha, source.m_alpha, plane);
    }
}

// Takes over the buffers of `from`, which ends empty with a zeroed info record, so its trans_index
// is 0 rather than -1. It fails for self-transfer or when this image is a ghost.
bool KxImage::Transfer(KxImage& from)
{
    if (&from == this || !Destroy()) return false;
    m_header = from.m_header;
    m_info = from.m_info;
    m_dib = from.m_dib;
    m_selection = from.m_selection;
    m_alpha = from.m_alpha;
    m_frames = from.m_frames;
    m_frame_count = from.m_frame_count;

    from.m_header = BITMAPINFOHEADER {};
    std::memset(static_cast<void*>(&from.m_info), 0, sizeof(from.m_info));
    from.m_dib = nullptr;
    from.m_selection = nullptr;
    from.m_alpha = nullptr;
    from.m_frames = nullptr;
    from.m_frame_count = 0;
    return true;
}

// Shares the buffers of `from`, which must stay alive and unchanged while this image uses them;
// nothing happens for null, self or when this image is already a ghost.
void KxImage::Ghost(KxImage const* from)
{
    if (!from || from == this || !Destroy()) return;
    m_header = from->m_header;
    m_info = from->m_info;
    m_dib = from->m_dib;
    m_selection = from->m_selection;
    m_alpha = from->m_alpha;
    m_frames = from->m_frames;
    m_frame_count = from->m_frame_count;
    // With ghost set, Destroy, Copy and the destructor leave the shared buffers alone.
    m_info.ghost = const_cast<KxImage*>(from);
}

void KxImage::CopyInfo(KxImage const& from)
{
    // Only an image without pixels takes the info, so it cannot describe a block it does not hold.
    if (m_dib || &from == this) return;
    m_info = from.m_info;
    m_info.ghost = nullptr;
    m_info.image = nullptr;
    m_info.last_color_valid = false;
}

void KxImage::GetOffset(int32_t* x, int32_t* y) const
{
    if (x) *x = m_info.x_offset;
    if (y) *y = m_info.y_offset;
}

void KxImage::SetOffset(int32_t x, int32_t y)
{
    m_info.x_offset = x;
    m_info.y_offset = y;
}

void KxImage::SetXDPI(int32_t dpi)
{
    m_info.x_dpi = dpi;
    // 300 dpi gives 11811 pixels per metre.
    m_header.biXPelsPerMeter = dpi_to_ppm(dpi);
    WriteHeaderToBlock();
}

void KxImage::SetYDPI(int32_t dpi)
{
    m_info.y_dpi = dpi;
    m_header.biYPelsPerMeter = dpi_to_ppm(dpi);
    WriteHeaderToBlock();
}

void KxImage::SetClrImportant(uint32_t colors)
{
    // Values above 256 are stored as 0.
    m_header.biClrImportant = colors > 256 ? 0 : colors;
    WriteHeaderToBlock();
}

// A paletted image with a valid index answers from its palette; otherwise the stored colour is
// returned.
KxImage::RGBQUAD KxImage::GetTransColor() const
{
    if (m_header.biBitCount <= 8 && m_info.trans_index >= 0 && uint32_t(m_info.trans_index) < GetNumColors()
        && m_dib)
        return GetPalette()[m_info.trans_index];
    return m_info.trans_color;
}

void KxImage::SetTransColor(RGBQUAD color)
{
    // The reserved byte is always cleared.
    color.rgbReserved = 0;
    m_info.trans_color = color;
}

void KxImage::SetFlags(uint32_t flags, FlagLock lock)
{
    // Reserved keeps only the low 16 bits: 0x12345678 becomes 0x5678.
    m_info.flags = lock == FlagLock::Reserved ? (flags & 0x0000FFFF) : flags;
}

// 4 when an alpha plane exists, whatever the depth; otherwise 1 for paletted and 2 for true
// colour.
uint8_t KxImage::GetColorType() const
{
    if (m_alpha) return 4;
    return m_header.biBitCount <= 8 ? 1 : 2;
}

// The whole block: header, palette and pixels, or 0 without an image.
size_t KxImage::GetSize() const
{
    if (!m_dib) return 0;
    return sizeof(BITMAPINFOHEADER) + size_t(GetPaletteSize()) + m_header.biSizeImage;
}

bool KxImage::IsInside(int32_t x, int32_t y) const
{
    // Compares with the header's signed width and height.
    return x >= 0 && y >= 0 && x < m_header.biWidth && y < m_header.biHeight;
}

void KxImage::Clear(uint8_t value)
{
    // Fills only the pixel bytes; the palette is untouched.
    if (m_dib) std::memset(m_info.image, value, m_header.biSizeImage);
}

uint8_t* KxImage::GetBits(uint32_t row) const
{
    if (!m_dib) return nullptr;
    // Row 0 is answered before the height check; rows past the end give null.
    if (row == 0) return m_info.image;
    if (row < GetHeight()) return PixelRow(row);
    return nullptr;
}

// ---- Codec dispatch

bool KxImage::Load(char const* file_name, uint32_t type)
{
    // A typed load that fails keeps its error text here in case detection also fails.
    char typed_error[sizeof(m_info.last_error)] = {};
    // Only types from kFormatBmp to kFormatWbmp are tried as given; any other type goes straight
    // to detection.
    bool const typed = type >= kFormatBmp && type <= kFormatWbmp;
    if (typed) {
        KxIOFile file;
        if (!file.Open(file_name, "rb")) {
            SetLastError("Unable to open the file");
            return false;
        }
        if (Decode(&file, type)) return true;
        std::memcpy(typed_error, m_info.last_error, sizeof(typed_error));
    }
    // The file is opened again so that detection starts at the beginning.
    KxIOFile file;
    if (!file.Open(file_name, "rb")) {
        SetLastError("Unable to open the file");
        return false;
    }
    if (Decode(&file, kFormatUnknown)) return true;
    // The error of the requested format is more telling than detection's, so it is put back.
    if (typed) std::memcpy(m_info.last_error, typed_error, sizeof(typed_error));
    return false;
}

bool KxImage::Save(char const* file_name, uint32_t type)
{
    KxIOFile file;
    if (!file.Open(file_name, "wb")) {
        SetLastError("Unable to open the file");
        return false;
    }
    bool const ok = Encode(&file, type);
    // The close result is checked because writes can fail when the file is flushed on close; when
    // encoding already failed, its error is kept.
    bool const closed = file.Close();
    if (ok && !closed) {
        SetLastError("Error writing the file");
        return false;
    }
    return ok;
}

bool KxImage::Decode(FILE* file, uint32_t type)
{
    KxIOFile io(file);
    return Decode(&io, type);
}

// The buffer must stay valid for the whole decode.
bool KxImage::Decode(uint8_t* buffer, uint32_t size, uint32_t type)
{
    KxMemFile memory(buffer, size);
    return Decode(&memory, type);
}

bool KxImage::Encode(FILE* file, uint32_t type)
{
    KxIOFile io(file);
    return Encode(&io, type);
}

bool KxImage::Encode(uint8_t*& buffer, long& size, uint32_t type)
{
    // `buffer` must be null on entry, since it receives the encoded block.
    if (buffer) {
        SetLastError("the output buffer must be null");
        return false;
    }
    KxMemFile memory;
    if (!memory.Open()) {
        SetLastError("can't allocate memory");
        return false;
    }
    if (!Encode(&memory, type)) return false;
    size = memory.Size();
    // On success `size` is the memory file's length and the block is taken from it with
    // Detach::Yes; on failure neither is set.
    buffer = memory.GetBuffer(KxMemFile::Detach::Yes);
    return true;
}

// Both multipage encoders always fail with an error.
bool KxImage::Encode(KxFile*, KxImage**, int, uint32_t)
{
    SetLastError("Multipage Encode, Unsupported operation for this format");
    return false;
}

bool KxImage::Encode(FILE*, KxImage**, int, uint32_t)
{
    SetLastError("Multipage Encode, Unsupported operation for this format");
    return false;
}

bool KxImage::LoadResource(
    std::optional<std::span<std::byte const>> const& resource, uint32_t type, platform::base::ModuleHandle)
{
    // Absent or empty data and sizes beyond 32 bits are refused; the module handle is not used.
    if (!resource || resource->empty() || resource->size() > std::numeric_limits<uint32_t>::max()) {
        SetLastError("Unable to load resource!");
        return false;
    }
    // The memory file only reads the resource's bytes.
    KxMemFile memory(reinterpret_cast<uint8_t*>(const_cast<std::byte*>(resource->data())), resource->size());
    return Decode(&memory, type);
}

// The shared precondition of the encoders: a file and pixels must both exist.
bool KxImage::EncodeCheck(KxFile* file)
{
    if (!file) {
        SetLastError("null file handler");
        return false;
    }
    if (!m_dib) {
        SetLastError("null image!!!");
        return false;
    }
    return true;
}
