// Typed values read from outside bytes: the binary reader, every conversion of what it reads,
// and the writer, whose output must read back to the same bytes.
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/streams/stream_writer.h"
#include "foundation/values/xn_value.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Writes the value with a StreamWriter into memory and returns the bytes, so that two
// serialisations can be compared.
std::vector<uint8_t> serialise(XnValue const& value)
{
    MemoryOutputStream out;
    StreamWriter writer(out);
    value.write(writer);
    return std::vector<uint8_t>(out.data(), out.data_end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static uint8_t const kNothing = 0;
    // With a null pointer and size 0, a static byte takes its place so that the stream still gets
    // a pointer pair.
    if (!data) data = &kNothing;
    MemoryInputStream in(data, data + size);
    StreamReader reader(in);
    XnValue value;
    try {
        value.read(reader);
    } catch (ss_exception const&) {
        return 0;
    }

    // Goes one past kXnValueTypeLast, so convert also sees a type number outside the enum.
    for (uint32_t target = 0; target <= kXnValueTypeLast + 1; ++target) {
        XnValue converted;
        if (converted.convert(static_cast<XnValueType>(target), &value)) {
            CnWString text;
            converted.get_text(text);
            XnValue back;
            back.convert(value.type(), &converted);
        }
    }
    uint32_t number = 0;
    value.get_uint32(number);
    int32_t width = 0, height = 0;
    value.get_size(width, height);
    double real = 0;
    value.get_double(real);
    XnGuid guid {};
    value.get_guid(guid);
    ByteBuffer bytes;
    value.get_bytes(bytes);

    std::vector<uint8_t> const first = serialise(value);
    MemoryInputStream again(first.data(), first.data() + first.size());
    StreamReader again_reader(again);
    XnValue back;
    // No try here: an exception from reading our own output escapes and stops the run.
    back.read(again_reader); // our own writer's output must read
    std::vector<uint8_t> const second = serialise(back);
    // The comparison is between the first and second writes, not with the input, because the first
    // read may accept bytes the writer never produces.
    if (first != second) std::abort();
    return 0;
}
