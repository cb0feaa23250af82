// The command language of Execute on a hosted viewer without an image: statements, separators,
// names, replies, failures, and the handlers that need no image.
#include "platform/ui/message_box.h"
#include "tests/viewer/control/viewer_host.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    kahr::HRESULT hr;
    std::u16string reply;
};

Outcome execute(CKaViewerCore& viewer, std::u16string const& command)
{
    Outcome run { kahr::S_OK, u"junk" };
    run.hr = viewer.Execute(command.c_str(), run.reply);
    return run;
}

// Records every message box and answers OK at once.
class MessageBoxes {
public:
    MessageBoxes()
    {
        m_previous = platform::ui::set_message_box_hook([this](platform::ui::MessageBoxRequest const& r) {
            seen.push_back(r);
            return platform::ui::IDOK;
        });
    }
    ~MessageBoxes() { platform::ui::set_message_box_hook(m_previous); }
    std::vector<platform::ui::MessageBoxRequest> seen;

private:
    platform::ui::MessageBoxHook m_previous;
};

} // namespace

TEST(CommandLanguage, StatementsAndReplies)
{
    ViewerHost host;
    MessageBoxes boxes;
    struct Case {
        std::u16string command;
        std::u16string reply;
    };
    Case const cases[] = {
        { u"", u"" },
        { u"  \t\r\n ", u"" },
        { u"foo", u"#unknown method: [foo]" },
        { u"foo;", u"#unknown method: [foo]" },
        { u"foo;bar", u"#unknown method: [foo];#unknown method: [bar]" },
        { u"FOO x y", u"#unknown method: [foo]" },
        { u"foo\tx", u"#unknown method: [foo]" },
        { u";;", u";" },
        { u"tester a\r\ntester b", u";;" },
        { u"tester a\ntester b", u";" },
        { u"sys get mouseevent", u"off" },
        { u"sys get mouseevent;foo", u"off;#unknown method: [foo]" },
        { u"scroller bogus 1", u"#unknown scroller command:[bogus]" },
        { u"scroller play", u"#no action" },
        { u"scroller wait 0", u"#invalid arg" },
        { u"scroller wait x", u"#invalid arg" },
        // A numeric zoom needs an image to be converted.
        { u"scroller to 1,2,0.5,1", u"#not ready" },
        { u"scroller to 1,2,*,1;scroller play", u";#not ready" },
        { u"scroller clear", u"" },
        { u"magloader stop;magloader start;MAGLOADER bogus", u";;" },
        { u"resampler en;resampler xx lanczos3", u";" },
    };
    for (auto const& c : cases) {
        Outcome const run = execute(host.viewer, c.command);
        EXPECT_EQ(run.hr, kahr::S_OK) << CnString(c.command.c_str()).c_str();
        EXPECT_EQ(run.reply, c.reply) << CnString(c.command.c_str()).c_str();
    }
}

// "resampler" gives the renderer's resampler a filter for enlarging ("en") or shrinking ("sh");
// "magloader" pauses and resumes the level prefetch loaders. Each statement in turn, and what
// holds after it.
TEST(CommandLanguage, ResamplerAndMagLoaderChangeTheViewer)
{
    ViewerHost host;
    CResampler const& resampler = host.viewer.renderer().GetResampler();
    struct Case {
        std::u16string command;
        int32_t enlarge, shrink;
        bool prefetch_paused;
    };
    Case const cases[] = {
        { u"resampler en lanczos3", kFilterLanczos3, kFilterSs, false },
        { u"RESAMPLER SH Box", kFilterLanczos3, kFilterBox, false },
        { u"resampler en ss", kFilterLanczos3, kFilterBox, false }, // "ss" cannot enlarge
        { u"resampler sh", kFilterLanczos3, kFilterBox, false }, // no value
        { u"resampler xx bilinear", kFilterLanczos3, kFilterBox, false },
        { u"resampler  en spline16", kFilterLanczos3, kFilterBox, false }, // empty selector
        { u"resampler en \t spline16 ", kFilterSpline16, kFilterBox, false },
        { u"resampler sh ss;resampler en nonsense", kFilterSpline16, kFilterSs, false },
        { u"magloader stop", kFilterSpline16, kFilterSs, true },
        { u"magloader bogus", kFilterSpline16, kFilterSs, true },
        { u"magloader START", kFilterSpline16, kFilterSs, false },
        { u"MAGLOADER Stop", kFilterSpline16, kFilterSs, true },
        { u"magloader  start", kFilterSpline16, kFilterSs, true }, // compared untrimmed
        { u"magloader start", kFilterSpline16, kFilterSs, false },
    };
    for (auto const& c : cases) {
        Outcome const run = execute(host.viewer, c.command);
        std::string const label = CnString(c.command.c_str()).c_str();
        EXPECT_EQ(run.hr, kahr::S_OK) << label;
        EXPECT_EQ(resampler.GetEnlargeFilter(), c.enlarge) << label;
        EXPECT_EQ(resampler.GetShrinkFilter(), c.shrink) << label;
        EXPECT_EQ(host.viewer.prefetch_pool().is_disabled(), c.prefetch_paused) << label;
    }
}

TEST(CommandLanguage, TesterShowsItsArgumentInAMessageBox)
{
    ViewerHost host;
    MessageBoxes boxes;
    EXPECT_EQ(execute(host.viewer, u"TESTER hello there").reply, u"");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "hello there");
    EXPECT_EQ(boxes.seen[0].caption, "tester");
    EXPECT_EQ(boxes.seen[0].type, platform::ui::MB_OK);
    EXPECT_EQ(boxes.seen[0].owner, platform::ui::Hwnd::null);
}

TEST(CommandLanguage, SysSwitchesMouseEvents)
{
    ViewerHost host;
    EXPECT_FALSE(host.viewer.mouse_events());
    EXPECT_EQ(execute(host.viewer, u"sys set mouseevent on;sys get mouseevent").reply, u";on");
    EXPECT_TRUE(host.viewer.mouse_events());
    // Its words are also cut at the ideographic space; case does not matter.
    EXPECT_EQ(execute(host.viewer, u"SYS Get\u3000MouseEvent").reply, u"on");
    EXPECT_EQ(execute(host.viewer, u"sys set mouseevent yes").reply, u"");
    EXPECT_FALSE(host.viewer.mouse_events());
    execute(host.viewer, u"sys set mouseevent on");
    // Without a third word nothing changes.
    execute(host.viewer, u"sys set mouseevent");
    EXPECT_TRUE(host.viewer.mouse_events());
    EXPECT_EQ(execute(host.viewer, u"sys set rm nonew;sys set rm new").hr, kahr::S_OK);
}

TEST(CommandLanguage, MarkupScriptTakesEverythingAfterUf)
{
    ViewerHost host;
    std::u16string const spaced = execute(host.viewer, u"uf bogus; figs").reply;
    EXPECT_FALSE(spaced.empty());
    // Directly followed by the script, and with ";" inside it: the whole rest is one script.
    EXPECT_EQ(execute(host.viewer, u"ufbogus; figs").reply, spaced);
    // In capitals it is split like any statement, the rest of the statement its argument.
    EXPECT_EQ(execute(host.viewer, u"UF bogus").reply, execute(host.viewer, u"uf bogus").reply);
    EXPECT_NE(execute(host.viewer, u"UF bogus; figs").reply, spaced);
}

TEST(CommandLanguage, AFailureEndsTheRunAndKeepsEarlierReplies)
{
    ViewerHost host;
    host.viewer.scroller().SetBusy(true);
    Outcome run = execute(host.viewer, u"sys get mouseevent;scroller clear;foo");
    EXPECT_EQ(run.hr, kahr::E_FAIL);
    EXPECT_EQ(run.reply, u"off");
    // A failure before any reply leaves the empty reply as it is.
    run = execute(host.viewer, u"scroller clear");
    EXPECT_EQ(run.hr, kahr::E_FAIL);
    EXPECT_EQ(run.reply, u"");
    run = execute(host.viewer, u";scroller clear");
    EXPECT_EQ(run.hr, kahr::E_FAIL);
    EXPECT_EQ(run.reply, u"");
    host.viewer.scroller().SetBusy(false);
    EXPECT_EQ(execute(host.viewer, u"scroller clear").hr, kahr::S_OK);
}

TEST(CommandLanguage, ClosingAnswersFail)
{
    ViewerHost host;
    platform::ui::destroy_window(host.window);
    Outcome const run = execute(host.viewer, u"sys get mouseevent");
    EXPECT_EQ(run.hr, kahr::E_FAIL);
    EXPECT_EQ(run.reply, u"");
}
