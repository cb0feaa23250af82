#pragma once

// Errors inside the "TJS0" codec. They are thrown by its coders and caught at its two entry
// points (JCompEncoder::encode, JCompDecoder::decode), which report them as a failed call.
namespace JComp {

enum ErrorCode : int {
    kReadPastEnd = 1, // read beyond the end of the coded data
    kWritePastEnd = 2, // write beyond the end of the output buffer
    kOutOfMemory = 3, // no memory for a buffer
    kInvalidData = 4, // bad component count, no Huffman code within 16 bits, bad run or DC value
    kBeyondTable = 5, // a DC category or AC symbol beyond the Huffman table
    kWriteTooWide = 6, // more than 16 bits in one write
};

struct exception {
    int code;
};

} // namespace JComp
