/*
 * Tests the resource registry: modules registered by name, string tables per language that fall
 * back to the neutral table, narrow strings converted to the active code page, binary resources
 * keyed by type and id, and typed objects keyed the same way. Each test registers a module under a
 * name of its own, and the fixture's TearDown restores the neutral UI language and the UTF-8 code
 * page so that one test's settings do not reach the next.
 */
#include "platform/base/codepage.h"
#include "platform/base/resources.h"

#include <array>
#include <gtest/gtest.h>

using namespace platform::base;

namespace {

// Id 103 exists only in this table, so a Japanese lookup of 103 has to fall back to it.
constexpr StringResource kNeutral[] = {
    { 101, "ERROR\n%s\nis not found." },
    { 103, "Arial" },
};
// Holds only id 101, so every other id must come from the neutral table.
constexpr StringResource kJapanese[] = {
    { 101, "エラー\n%s\nが見つかりません。" },
};

// Four distinct bytes; the test compares data pointers to check that the registry hands back this
// very storage and does not copy it.
constexpr std::array<std::byte, 4> kBitmap { std::byte { 1 }, std::byte { 2 }, std::byte { 3 },
    std::byte { 4 } };

struct DialogRecord {
    int width;
    int height;
};
constexpr DialogRecord kDialog { 200, 100 };

class Resources : public testing::Test {
protected:
    // Runs after every test body, even one stopped by a failed ASSERT, so later tests start from
    // the defaults.
    void TearDown() override
    {
        set_ui_language(Language::Neutral);
        codepage::set_active(codepage::CodePage::Utf8);
    }
};

} // namespace

TEST_F(Resources, ModulesAreRegisteredOnceByName)
{
    ModuleHandle a = register_module("res_test_a");
    // Registering the same name again returns the existing handle and does not make a second
    // module.
    EXPECT_EQ(register_module("res_test_a"), a);
    EXPECT_EQ(find_module("res_test_a"), a);
    EXPECT_EQ(find_module("res_test_unknown"), nullptr);
    EXPECT_NE(register_module("res_test_b"), a);
    EXPECT_EQ(module_name(a), "res_test_a");
}

TEST_F(Resources, StringsFollowTheLanguageAndFallBackToNeutral)
{
    ModuleHandle m = register_module("res_test_strings");
    register_strings(m, Language::Neutral, kNeutral);
    register_strings(m, Language::Japanese, kJapanese);

    EXPECT_EQ(load_string(m, 101), "ERROR\n%s\nis not found.");
    set_ui_language(Language::Japanese);
    EXPECT_EQ(load_string_utf8(m, 101), "エラー\n%s\nが見つかりません。");
    EXPECT_EQ(load_string(m, 103), "Arial"); // only in the neutral table
    EXPECT_EQ(load_string(m, 999), std::nullopt);
    // A module with no string tables yields nothing and never borrows another module's strings.
    EXPECT_EQ(load_string(register_module("res_test_other"), 101), std::nullopt);
    EXPECT_EQ(load_string(nullptr, 101), std::nullopt);
    EXPECT_EQ(load_string_wide(m, 103), u"Arial");
    // The wide form is UTF-16, so each katakana is one code unit and the first three units are the
    // word.
    EXPECT_EQ(load_string_wide(m, 101)->substr(0, 3), u"エラー");
}

TEST_F(Resources, NarrowStringsComeInTheActiveCodePage)
{
    ModuleHandle m = register_module("res_test_cp");
    register_strings(m, Language::Japanese, kJapanese);
    set_ui_language(Language::Japanese);
    codepage::set_active(codepage::CodePage::Cp932);
    // Under CP932 each of the three katakana takes two bytes, so the word fills the first six
    // bytes.
    auto text = load_string(m, 101);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, 6), "\x83\x47\x83\x89\x81\x5B"); // エラー in CP932
}

TEST_F(Resources, BinaryResourcesByTypeAndId)
{
    ModuleHandle m = register_module("res_test_bin");
    register_resource(m, ResourceKind::Bitmap, 205, kBitmap);
    // The same id under a named type holds only the first two bytes, which shows that each type
    // keeps its own id space.
    register_resource(m, ResourceType { std::string("ANICURSORS") }, 205, std::span(kBitmap).first(2));

    auto bitmap = find_resource(m, ResourceKind::Bitmap, 205);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->data(), kBitmap.data());
    EXPECT_EQ(bitmap->size(), 4u);
    auto ani = find_resource(m, ResourceType { std::string("ANICURSORS") }, 205);
    ASSERT_TRUE(ani);
    EXPECT_EQ(ani->size(), 2u);
    EXPECT_FALSE(find_resource(m, ResourceKind::Cursor, 205));
    EXPECT_FALSE(find_resource(m, ResourceKind::Bitmap, 206));
    EXPECT_FALSE(find_resource(m, ResourceType { std::string("OTHER") }, 205));
}

TEST_F(Resources, StructuredResourcesAnswerOnlyTheirType)
{
    ModuleHandle m = register_module("res_test_obj");
    register_resource_object(m, ResourceKind::Dialog, 300, kDialog);
    auto const* dialog = find_resource_object<DialogRecord>(m, ResourceKind::Dialog, 300);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width, 200);
    // Asking for the wrong C++ type gives null even though the kind and id both match.
    EXPECT_EQ(find_resource_object<int>(m, ResourceKind::Dialog, 300), nullptr);
    EXPECT_EQ(find_resource_object<DialogRecord>(m, ResourceKind::Dialog, 301), nullptr);
}
