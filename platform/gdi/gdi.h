#pragma once

// The whole drawing layer: bitmaps and their records, device contexts, objects, copies,
// shapes and text.
#include "platform/gdi/bitmap.h"
#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/font.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/icon.h"
#include "platform/gdi/memory_block.h"
#include "platform/gdi/packed_dib.h"
#include "platform/gdi/palette.h"
#include "platform/gdi/pen.h"
#include "platform/gdi/records.h"
#include "platform/gdi/region.h"
#include "platform/gdi/screen.h"
#include "platform/gdi/shapes.h"
#include "platform/gdi/text.h"
