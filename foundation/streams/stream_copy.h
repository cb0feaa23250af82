#pragma once

#include "foundation/streams/input_stream.h"
#include "foundation/streams/output_stream.h"

// Copies `input` to `output` in pieces of 4096 bytes until a read yields 0 bytes. Failures
// throw ss_exception (see StreamReader::read_some and StreamWriter::write_exact).
void stream_copy(InputStream& input, OutputStream& output);
