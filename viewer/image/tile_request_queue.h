#pragma once

#include "viewer/image/request_queue.h"

#include <cstdint>

class CPyramidImage;

// One tile to fetch for an image. The image outlives the loaders that serve its requests.
struct TileRequest {
    CPyramidImage* image { nullptr };
    std::uint32_t level { 0 };
    std::uint16_t x { 0 };
    std::uint16_t y { 0 };

    friend bool operator==(TileRequest const&, TileRequest const&) = default;
};

// The request queue of one tile pool, first in, first out: its order is the refill's order.
class CTileRequestQueue : public CRequestQueue<TileRequest> { };
