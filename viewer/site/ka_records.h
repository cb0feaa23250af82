#pragma once

#include <cstdint>

// The records of the viewer's scripting interfaces, laid out as the type library gives them:
// doubles in image pixel coordinates, a view level and a level count.

struct KaRect {
    double left { 0.0 };
    double top { 0.0 };
    double right { 0.0 };
    double bottom { 0.0 };
};

struct KaPoint {
    double x { 0.0 };
    double y { 0.0 };
};

struct KaViewInfo {
    KaRect rect {};
    KaPoint center {};
    double scale { 0.0 }; // window pixels per image pixel
    int level { 0 }; // the level that is drawn
};

struct KaImageInfo {
    double width { 0.0 };
    double height { 0.0 };
    unsigned int nlevel { 0 };
};

static_assert(sizeof(KaRect) == 32);
static_assert(sizeof(KaPoint) == 16);
static_assert(sizeof(KaViewInfo) == 64);
static_assert(sizeof(KaImageInfo) == 24);
static_assert(sizeof(int) == 4 && sizeof(unsigned int) == 4);
