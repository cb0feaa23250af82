/*
 * Checks the text that DebugTrace and DebugTraceTagged send to the platform trace, captured per
 * test by TraceCapture. Each line is the level, a colon, the formatted message and CRLF. Levels
 * above 99 are dropped, tags are padded, and long messages stay whole.
 */
#include "platform/base/trace.h"
#include "viewer/control/debug_trace.h"

#include <gtest/gtest.h>

TEST(DebugTrace, LinesCarryTheLevelAndEndInCrLf)
{
    platform::base::TraceCapture capture;
    DebugTrace(0, "CKaViewer::OnCreate()...");
    DebugTrace(7, "url:%s", "http://h/a/");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0:CKaViewer::OnCreate()...\r\n");
    EXPECT_EQ(lines[1], "7:url:http://h/a/\r\n");
}

TEST(DebugTrace, LevelsAboveNinetyNineAreDropped)
{
    platform::base::TraceCapture capture;
    DebugTrace(99, "kept");
    DebugTrace(100, "dropped");
    EXPECT_EQ(capture.text(), "99:kept\r\n");
}

TEST(DebugTrace, TaggedLinesPadTheTag)
{
    platform::base::TraceCapture capture;
    // The tag "load" is padded to eight characters and followed by ": [", the UTF-16 name and "]
    // ".
    DebugTraceTagged(3, "load", u"harbour", "%d tiles", 12);
    EXPECT_EQ(capture.text(), "3:load    : [harbour] 12 tiles\r\n");
}

TEST(DebugTrace, LongMessagesAreNotCut)
{
    platform::base::TraceCapture capture;
    std::string long_text(5000, 'x');
    DebugTrace(1, "%s", long_text.c_str());
    EXPECT_EQ(capture.text(), "1:" + long_text + "\r\n");
}
