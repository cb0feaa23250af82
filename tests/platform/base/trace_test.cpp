/*
 * Checks how debug_output is routed: a TraceCapture keeps each text as one entry while it lives
 * and puts back the hook it replaced, and with no hook the text reaches stderr only when KRB_TRACE
 * asks for it.
 */
#include "platform/base/trace.h"

#include <gtest/gtest.h>

using namespace platform::base;

TEST(Trace, CaptureCollectsTextsInOrderAndRestoresPreviousHook)
{
    TraceCapture outer;
    debug_output("one\n");
    {
        TraceCapture inner;
        debug_output("two\n");
        debug_output("three");
        EXPECT_EQ(inner.lines(), (std::vector<std::string> { "two\n", "three" }));
        EXPECT_EQ(inner.text(), "two\nthree");
    }
    // With inner gone, output goes to outer again.
    debug_output("four\n");
    EXPECT_EQ(outer.lines(), (std::vector<std::string> { "one\n", "four\n" }));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}

TEST(Trace, TextIsPassedUnchangedIncludingEmbeddedZeroes)
{
    TraceCapture capture;
    std::string text("a\0b", 3);
    debug_output(text);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], text);
}

TEST(Trace, WithoutHookOutputIsDroppedOrWrittenWithoutFailing)
{
    // set_trace_hook returns the hook it replaces, which is put back at the end.
    auto previous = set_trace_hook({});
    testing::internal::CaptureStderr();
    debug_output("dropped unless KRB_TRACE is set\n");
    std::string err = testing::internal::GetCapturedStderr();
    char const* env = std::getenv("KRB_TRACE");
    // Wanted when set, not empty and not "0".
    bool wanted = env && *env && std::string_view(env) != "0";
    EXPECT_EQ(err.empty(), !wanted);
    set_trace_hook(std::move(previous));
}
