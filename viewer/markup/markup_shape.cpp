/*
 * Free helpers for markup shapes: the edge flags of a rectangle's eight control points, and fresh
 * shape ids.
 */
#include "viewer/markup/markup_shape.h"

#include <atomic>
#include <cstdio>
#include <random>

uint32_t ControlPointEdges(int index)
{
    constexpr uint32_t kEdges[] = { 5, 4, 6, 2, 10, 8, 9, 1 };
    // Indices outside 0 to 7 give 0.
    return index >= 0 && index < 8 ? kEdges[index] : 0;
}

CnWString NewShapeId()
{
    // Used only when std::random_device throws. The pre-increment makes the first id 1.
    static std::atomic<int> s_counter { 0 };
    char text[40];
    try {
        std::random_device random;
        // Four 32-bit draws supply the 128 bits laid out by the format.
        uint32_t const a = random(), b = random(), c = random(), d = random();
        // Data1, Data2, Data3, then Data4[0..1] as one number and Data4[2..7] byte by byte.
        std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X", unsigned(a),
            unsigned(b >> 16), unsigned(b & 0xFFFF), unsigned(c >> 16), unsigned((c >> 8) & 0xFF),
            unsigned(c & 0xFF), unsigned(d >> 24), unsigned((d >> 16) & 0xFF), unsigned((d >> 8) & 0xFF),
            unsigned(d & 0xFF));
    } catch (...) {
        std::snprintf(text, sizeof text, "%d", ++s_counter);
    }
    return CnWString(text);
}

CnWString AssignNewId(CMarkupShape& shape)
{
    CnWString id = NewShapeId();
    shape.SetId(id);
    return id;
}
