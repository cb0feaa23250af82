// Property sets read from outside bytes; a set that reads must write and read back the same.
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/streams/stream_writer.h"
#include "foundation/values/xn_property_set.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0x19642600;

std::vector<uint8_t> serialise(XnPropertySet const& set)
{
    MemoryOutputStream out;
    StreamWriter writer(out);
    set.write(writer, kMagic);
    return std::vector<uint8_t>(out.data(), out.data_end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static uint8_t const kNothing = 0;
    if (!data) data = &kNothing;
    MemoryInputStream in(data, data + size);
    StreamReader reader(in);
    XnPropertySet set;
    try {
        set.read(reader, kMagic);
    } catch (ss_exception const&) {
        // The records read before the fault stay; they must still be usable.
        for (auto const& [id, value] : set) {
            CnWString text;
            value.get_text(text);
        }
        return 0;
    }
    std::vector<uint8_t> const first = serialise(set);
    MemoryInputStream again(first.data(), first.data() + first.size());
    StreamReader again_reader(again);
    XnPropertySet back;
    back.read(again_reader, kMagic);
    std::vector<uint8_t> const second = serialise(back);
    if (first != second) std::abort();
    return 0;
}
