#include "foundation/strings/cn_string.h"
#include "foundation/strings/cn_wstring.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Handles sharing one buffer are copied, written (which separates them) and destroyed on
// several threads at once; the shared text never changes and no buffer is freed twice.
TEST(CnStringThreads, SharedBuffersAcrossThreads)
{
    CnString const original("shared text that every thread copies");
    CnWString const wide(u"wide shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&original, &wide, t] {
            for (int i = 0; i < 2000; ++i) {
                CnString copy(original);
                CnString second = copy;
                second += "x";
                second.replace_all("t", "T");
                CnWString wcopy(wide);
                wcopy.to_lower();
                if (i % 2 == t % 2) copy.remove_last_char();
                EXPECT_EQ(original.length(), 36);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(original, "shared text that every thread copies");
    EXPECT_EQ(std::u16string(wide.view()), u"wide shared text");
}

} // namespace
