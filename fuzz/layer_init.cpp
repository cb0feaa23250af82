// Arbitrary text (read as wide text, see wide_text.h) as the layer object's call script, run by
// Init in chunks at every newline; then the layer's box is placed in a few host views and the
// layer drawn (before any image: its background) into a small memory context.
#include "fuzz/wide_text.h"
#include "platform/com/variant.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/device_context.h"
#include "viewer/layer/orlu_pexo_layer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0 || size > 1 << 16) return 0;
    std::u16string const text = fuzz_text::wide_text(data, size);
    platform::com::Ptr<OrluPexoLayer> layer;
    if (platform::com::make_object(layer) != platform::com::S_OK) return 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::int32_t result = 0;
        layer->Init(platform::com::Variant::text(text.substr(start, end - start)).get(), &result);
        start = end + 1;
    }
    for (platform::gdi::Rect const device :
        { platform::gdi::Rect { 0, 0, 64, 48 }, platform::gdi::Rect { 5, 5, 5, 9 } })
        OrluPexoLayer::Place(device, -100, -50, 300, 250, 704, 392, layer->centre_x(), layer->centre_y(),
            layer->width(), layer->height());
    auto const bitmap
        = platform::gdi::Bitmap::create_section(64, 48, 24, platform::gdi::Orientation::TopDown);
    auto const dc = platform::gdi::DeviceContext::create_memory();
    dc->select(bitmap);
    pexo::LayerDrawParams params { dc.get(), { 0, 0, 64, 48 }, 0, 0, 100, 80 };
    pexo::LayerResultPair pair;
    layer->OnDraw(pexo::kLayerDraw, &params, &pair);
    return 0;
}
