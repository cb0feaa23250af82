/*
 * Draws the same text on four threads at once and checks that their kept bitmaps match byte for
 * byte. Each thread runs five rounds, and each round makes its own 24-bit section bitmap, memory
 * device context and font. The font height alternates between -15 and -16 across rounds, so both
 * sizes are requested concurrently while the threads draw. Only each thread's round-4 bitmap is
 * kept for the comparison.
 */
#include "platform/gdi/bitmap.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/text.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace platform::gdi;

// Fonts, their rendered characters and the face cache are shared by every thread that draws.
TEST(TextThreads, ThreadsDrawTheSameTextAlike)
{
    constexpr int kThreads = 4;
    std::vector<BitmapPtr> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] {
            for (int round = 0; round < 5; ++round) {
                auto bitmap = Bitmap::create_section(120, 30, 24);
                auto dc = DeviceContext::create_memory();
                dc->select(bitmap);
                dc->select(Font::create(make_logfont(-15 - round % 2, FW_NORMAL, "DejaVu Sans")));
                dc->set_bk_mode(TRANSPARENT);
                dc->set_text_color(rgb(255, 255, 255));
                text_out(*dc, 2, 2, "Threads 0123");
                // Round 4 asks for height -15 on every thread, so all kept bitmaps should be
                // identical.
                if (round == 4) results[size_t(t)] = bitmap;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t) {
        auto const a = results[0]->bits();
        auto const b = results[size_t(t)]->bits();
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << t;
    }
}
