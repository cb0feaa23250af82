// Arbitrary text to the markup script (read as UTF-16 pairs of bytes when the first byte is odd,
// else byte by byte), run in chunks at every newline over one layer, whose shapes are then
// drawn into a small memory context and hit-tested.
#include "fuzz/wide_text.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/device_context.h"
#include "viewer/markup/markup_layer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct NullSite final : IMarkupSite {
    void InvalidateArea(ImageRect const&, bool) override { }
    void InvalidateClient() override { }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0 || size > 1 << 16) return 0;
    std::u16string const text = fuzz_text::wide_text(data, size);
    auto const list = CLayerList::create();
    list->ChangeFlags(CLayerList::kVisible, 0);
    NullSite site;
    CMarkupLayer layer;
    layer.Bind(list.get(), &site);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string const chunk = text.substr(start, end - start);
        CnWString reply;
        layer.Run(CnWString(chunk.data(), chunk.data() + chunk.size()), reply);
        start = end + 1;
    }
    CViewGeometry geometry;
    geometry.SetWindow({ 0, 0, 64, 64 });
    geometry.SetUp(1000, 1000, 3);
    geometry.SetMagnification(4);
    geometry.SetCentre(32, 32);
    auto const bitmap
        = platform::gdi::Bitmap::create_section(64, 64, 24, platform::gdi::Orientation::TopDown);
    auto const dc = platform::gdi::DeviceContext::create_memory();
    dc->select(bitmap);
    list->Draw(*dc, geometry);
    list->HitTest(geometry, { 32, 32 });
    return 0;
}
