#pragma once

#include "foundation/imaging/cn_bitmap_info.h"
#include "platform/base/resources.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/device_context.h"

#include <cstdint>

// The system's off-screen image: a device-independent bitmap section (1 to 32 bits per pixel,
// palettes for the indexed depths, bit fields for 15, 16 and 32 bits, rows top-down or
// bottom-up) selected into its own memory device context, so that pixels can be written
// directly and the image drawn with plain block transfers. One thread at a time.
class CnImg {
public:
    CnImg() = default;
    virtual ~CnImg();
    CnImg(CnImg const&) = delete;
    CnImg& operator=(CnImg const&) = delete;

    // Makes a width x height image at `bpp` (see CnBitmapInfo::setup). For depths up to 8 the
    // colour table comes from `palette` (color count entries) or, without one, from the default
    // table for 2, 16 or 256 colours; other counts without a palette fail. Failures are traced
    // and answered by false, leaving the image not valid.
    bool create(int32_t width, int32_t height, int32_t bpp, platform::gdi::RGBQUAD const* palette = nullptr);
    // Deselects and frees the section and its context; the bitmap information stays. True.
    bool destroy();
    // Rows of the next create() run top to bottom.
    void set_top_down(bool top_down) { m_top_down = top_down; }
    bool is_top_down() const { return m_top_down; }

    bool is_valid() const { return m_displaced != nullptr; }
    int32_t width() const;
    // Positive, also for a top-down image.
    int32_t height() const;
    int32_t bpp() const;
    // Row size x height; 0 when not valid.
    uint32_t image_size() const;
    // ((width x bpp + 7) / 8 + 3) / 4 x 4; 0 when not valid.
    int32_t row_bytes() const;

    // The pixel block (bottom row first unless top-down); nullptr when not valid.
    uint8_t* bits() const { return m_bits; }
    // The image's memory context and section; null when not valid.
    platform::gdi::DeviceContext* dc() const { return m_dc.get(); }
    platform::gdi::BitmapPtr const& section() const { return m_section; }
    CnBitmapInfo const& bitmap_info() const { return m_info; }
    CnBitmapInfo& bitmap_info() { return m_info; }

    // Copies the whole image to (x, y) of `target` (source copy). False when not valid or
    // without a target.
    bool draw(platform::gdi::DeviceContext* target, int32_t x, int32_t y) const;
    // A plain block transfer with `rop` when the sizes are equal, else a stretching one (by the
    // target's stretch mode). False when not valid or without a target.
    bool draw_stretched(platform::gdi::DeviceContext* target, int32_t x, int32_t y, int32_t width,
        int32_t height, int32_t src_x, int32_t src_y, int32_t src_width, int32_t src_height,
        uint32_t rop) const;

    // Loads bitmap resource `id` of `module` (by default the module CnString loads its strings
    // from): an image of the resource's size and depth, with its colour table, filled with its
    // pixels. The pixels are found after the resource's own header, masks and colour table and
    // checked against the resource's size. False when the resource is missing, malformed,
    // compressed, or the create fails.
    bool load_bitmap_resource(uint32_t id, platform::base::ModuleHandle module = nullptr);

    // Formats a message (printf style) and writes it with a newline to the debug output.
    static void trace(char const* format, ...) __attribute__((format(printf, 1, 2)));

    // The default colour tables for 2, 16 and 256 colours.
    static platform::gdi::RGBQUAD const* default_palette(int32_t colors);

private:
    CnBitmapInfo m_info;
    platform::gdi::DcPtr m_dc;
    platform::gdi::BitmapPtr m_section;
    platform::gdi::BitmapPtr m_displaced; // non-null exactly when the image is valid
    uint8_t* m_bits { nullptr };
    bool m_top_down { false };
};
