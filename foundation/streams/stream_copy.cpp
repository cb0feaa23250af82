/*
 * Pumps one stream into another through a 4096-byte stack buffer, writing each read's bytes in
 * full before the next read.
 */
#include "foundation/streams/stream_copy.h"

#include "foundation/streams/stream_reader.h"
#include "foundation/streams/stream_writer.h"

void stream_copy(InputStream& input, OutputStream& output)
{
    StreamReader reader(input);
    StreamWriter writer(output);
    uint8_t buffer[4096];
    while (uint32_t const got = reader.read_some(sizeof buffer, buffer))
        writer.write_exact(got, buffer);
}
