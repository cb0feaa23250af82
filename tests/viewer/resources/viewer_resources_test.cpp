/*
 * Loads resources from the viewer module: strings in the neutral and Japanese interface languages,
 * the logo bitmap, three cursors, and an animated cursor made from a custom resource type.
 */
#include "platform/gdi/packed_dib.h"
#include "platform/ui/cursor.h"
#include "viewer/resources/viewer_resources.h"

#include <gtest/gtest.h>

using platform::base::Language;

namespace {

// Switches the UI language for one test and sets it back to Neutral on exit, so later tests read
// neutral strings.
struct LanguageScope {
    explicit LanguageScope(Language l) { platform::base::set_ui_language(l); }
    ~LanguageScope() { platform::base::set_ui_language(Language::Neutral); }
};

} // namespace

TEST(ViewerResources, NeutralStrings)
{
    auto m = viewer_module();
    EXPECT_EQ(platform::base::load_string_utf8(m, 101), "ERROR\n%s\nis not found.");
    EXPECT_EQ(platform::base::load_string_utf8(m, 512), "Invalid Mesh Image URL.");
}

TEST(ViewerResources, JapaneseNotFoundMessageKeepsItsPlaceholder)
{
    LanguageScope ja(Language::Japanese);
    auto text = platform::base::load_string_utf8(viewer_module(), 101);
    ASSERT_TRUE(text);
    EXPECT_NE(*text, "ERROR\n%s\nis not found.");
    EXPECT_NE(text->find("%s"), std::string::npos);
    // find and rfind agree only when the text holds a single '%', the one of its %s placeholder.
    EXPECT_EQ(text->find('%'), text->rfind('%'));
}

TEST(ViewerResources, LogoIsAUsableBitmap)
{
    auto logo = platform::gdi::load_bitmap(viewer_module(), 205);
    ASSERT_TRUE(logo);
}

TEST(ViewerResources, CursorsLoadAndTheAnimatedOneIsMade)
{
    auto m = viewer_module();
    for (int id : { 201, 216, 217 })
        EXPECT_NE(platform::ui::load_cursor(m, id), platform::ui::Hcursor::null) << id;
    auto ani = platform::base::find_resource(m, std::string("ANICURSORS"), 205);
    ASSERT_TRUE(ani);
    auto cursor = platform::ui::create_cursor_from_resource(*ani);
    ASSERT_NE(cursor, platform::ui::Hcursor::null);
    // The cursor made from the resource must also be destroyed, and destroying it must succeed.
    EXPECT_TRUE(platform::ui::destroy_cursor(cursor));
}
