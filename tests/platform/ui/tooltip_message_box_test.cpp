/*
 * Tests the tooltip control's list of tools and the message box. A tooltip is created as a popup
 * owned by a test window, and tools are added both through tooltip_add_tool and a raw TTM_ADDTOOL
 * message. A tool with an existing window and id replaces the old entry. A message box goes to a
 * hook installed with set_message_box_hook, which sees the request and picks the answer; with no
 * hook, the default button answers.
 */
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "test_window.h"

#include <gtest/gtest.h>

using namespace platform::ui;
using krbtest::TestWindow;

TEST(Tooltip, ToolsAreRecordedPerWindowAndReplacedByWindowAndId)
{
    TestWindow bar;
    ASSERT_TRUE(bar.create({ 0, 0, 20, 200 }));
    CreateWindowParams p;
    p.class_name = std::string(TOOLTIPS_CLASS);
    p.style = WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP;
    p.ex_style = WS_EX_TOPMOST;
    // With CW_USEDEFAULT for all four edges, the tooltip gets an empty client rectangle.
    p.rect = { CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT };
    p.parent = bar.hwnd();
    Hwnd const tip = create_window(p);
    ASSERT_NE(tip, Hwnd::null);
    EXPECT_EQ(get_client_rect(tip), Rect {});
    EXPECT_TRUE(tooltip_activate(tip, true));
    EXPECT_TRUE(tooltip_is_active(tip));

    ToolInfo mb { TTF_SUBCLASS, bar.hwnd(), 0, { 1, 0, 20, 19 }, "Show Voka info", nullptr };
    ToolInfo pb { TTF_SUBCLASS, bar.hwnd(), 1, { 1, 20, 20, 39 }, "Print...", nullptr };
    EXPECT_TRUE(tooltip_add_tool(tip, mb));
    // TTM_ADDTOOL takes a pointer to the ToolInfo in lparam and answers 1 on success.
    EXPECT_EQ(send_message(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&pb)), 1);
    pb.rect = { 1, 40, 20, 59 };
    // Same window and id 1 as before, so this replaces that tool's rectangle instead of adding a
    // third tool.
    EXPECT_TRUE(tooltip_add_tool(tip, pb));
    auto tools = tooltip_tools(tip);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].text, "Show Voka info");
    EXPECT_EQ(tools[1].rect, (Rect { 1, 40, 20, 59 }));
    // Tools can also be found by the window they belong to.
    EXPECT_EQ(tools_for_window(bar.hwnd()).size(), 2u);

    EXPECT_TRUE(tooltip_delete_tool(tip, bar.hwnd(), 0));
    ASSERT_EQ(tooltip_tools(tip).size(), 1u);
    EXPECT_EQ(tooltip_tools(tip)[0].id, 1u);

    // The tooltip is owned by the bar and goes with it.
    destroy_window(bar.hwnd());
    EXPECT_FALSE(is_window(tip));
    EXPECT_TRUE(tooltip_tools(tip).empty());
    EXPECT_FALSE(tooltip_add_tool(tip, mb));
}

TEST(MessageBox, TheHookSeesEveryBoxAndAnswersIt)
{
    std::vector<MessageBoxRequest> seen;
    // The previous hook is returned and put back at the end, so other tests keep theirs.
    auto previous = set_message_box_hook([&](MessageBoxRequest const& r) {
        seen.push_back(r);
        return IDCANCEL;
    });
    EXPECT_EQ(message_box(Hwnd::null, "arg text", "tester", MB_OK), IDCANCEL);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "arg text");
    EXPECT_EQ(seen[0].caption, "tester");
    EXPECT_EQ(seen[0].type, MB_OK);
    set_message_box_hook(previous);
}

TEST(MessageBox, WithoutAHookTheDefaultButtonAnswers)
{
    // An empty hook removes any hook for this test.
    auto previous = set_message_box_hook({});
    // Without DEFBUTTON the first button answers; MB_DEFBUTTON2 picks the second of the set:
    // Cancel for OK/Cancel, No for Yes/No, Retry for Abort/Retry/Ignore.
    struct Case {
        std::uint32_t type;
        int answer;
    } const cases[] = {
        { MB_OK | MB_ICONHAND, IDOK },
        { MB_OKCANCEL, IDOK },
        { MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL },
        { MB_YESNO, IDYES },
        { MB_YESNO | MB_DEFBUTTON2, IDNO },
        { MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL },
        { MB_RETRYCANCEL, IDRETRY },
        { MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY },
    };
    for (auto const& c : cases)
        EXPECT_EQ(message_box(Hwnd::null, "x", "y", c.type), c.answer) << c.type;
    set_message_box_hook(previous);
}
