/*
 * Tests the print control through a PrintHost test harness. It covers how property writes set the
 * dirty flag, how persisted properties round-trip through a property bag into a fresh control, and
 * how the address ending picks the download or viewer road. It also covers what registration and
 * unregistration leave in the class registry, and the property page dialog resource. Each test
 * builds its own host, and the registration test points the settings store at a file in a
 * temporary folder for its duration.
 */
#include "pageprint/kelvopp_ctrl.h"
#include "platform/com/class_registry.h"
#include "platform/com/property_bag.h"
#include "platform/registry/settings_store.h"
#include "tests/pageprint/print_host.h"

#include <gtest/gtest.h>

// The module's registration entry points, called directly here; each returns S_OK when it
// succeeds.
extern "C" kelvopp::HRESULT DllRegisterServer();
extern "C" kelvopp::HRESULT DllUnregisterServer();

namespace {

namespace com = platform::com;
using krbtest::PrintHost;

TEST(PrintControl, PropertiesAndTheDirtyFlag)
{
    PrintHost host;
    auto& control = host.control();
    EXPECT_FALSE(control.is_dirty());
    host.set_mode(2); // SetMode stores without marking the control modified
    EXPECT_EQ(control.print_mode(), 2);
    EXPECT_FALSE(control.is_dirty());
    // Property 4 is the print mode: writing it through the container, unlike set_mode, marks the
    // control modified, and reading it back below gives the 1 written here.
    EXPECT_EQ(host.container->put_property(4, com::Variant::i4(1)), com::S_OK);
    EXPECT_TRUE(control.is_dirty());
    // A URL with non-ASCII characters must come back through property 1 as a BSTR holding the same
    // UTF-16 text.
    host.set_url("http://host/画像.png");
    com::Variant url;
    ASSERT_EQ(host.container->get_property(1, url), com::S_OK);
    ASSERT_EQ(url.get().vt, com::VT_BSTR);
    EXPECT_EQ(com::string_view(url.get().bstrVal), u"http://host/画像.png");
    com::Variant mode;
    ASSERT_EQ(host.container->get_property(4, mode), com::S_OK);
    EXPECT_EQ(mode.get().lVal, 1);
}

// "ImageURL" and "PrintMode" are kept in a property bag after the extent, in that order, and
// a new control takes them back.
TEST(PrintControl, PersistedPropertiesRoundTripThroughAPropertyBag)
{
    PrintHost host;
    host.set_url("http://host/a.png");
    host.container->put_property(4, com::Variant::i4(2));
    auto bag = com::PropertyBag::create();
    auto persist = host.container->query<com::IPersistPropertyBag>();
    ASSERT_TRUE(persist);
    // The two true arguments ask the control to clear its dirty flag and to save all its
    // properties.
    ASSERT_EQ(persist->Save(bag.get(), true, true), com::S_OK);
    std::vector<std::u16string> names;
    for (auto const& [name, value] : bag->entries())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::u16string> { u"_cx", u"_cy", u"ImageURL", u"PrintMode" }));

    PrintHost other;
    auto load = other.container->query<com::IPersistPropertyBag>();
    // Loading into a second host's control restores both values without set_url or put_property
    // being called on it.
    ASSERT_EQ(load->Load(bag.get()), com::S_OK);
    EXPECT_EQ(other.control().image_url(), "http://host/a.png");
    EXPECT_EQ(other.control().print_mode(), 2);
}

struct RoadCase {
    char const* url;
    bool plain;
};

// The last four characters, in any case, choose the road: a plain image is downloaded (its
// dialog shows), anything else goes to the viewer (absent here: the failure message at once).
TEST(PrintControl, TheAddressEndingChoosesTheRoad)
{
    // ".imp" counts as a plain image; "a.jpeg" ends in "jpeg", which is not among the endings;
    // "png" and "" are shorter than four characters and are not plain.
    RoadCase const cases[] = {
        { "http://127.0.0.1:1/a.JPG", true },
        { "http://127.0.0.1:1/a.bmp", true },
        { "http://127.0.0.1:1/a.Png", true },
        { "http://127.0.0.1:1/a.imp", true },
        { "http://127.0.0.1:1/a.jpeg", false },
        { "png", false },
        { "", false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(kelvopp::IsPlainImageAddress(c.url), c.plain) << c.url;
        PrintHost host;
        host.set_url(c.url);
        host.print();
        // Either road must end within the host's wait instead of leaving print hanging.
        EXPECT_FALSE(host.timed_out) << c.url;
        // Whether the download dialog was recorded among the host's dialogs tells which road was
        // taken.
        bool const downloaded = std::find(host.dialogs.begin(), host.dialogs.end(), kelvopp::IDD_DOWNLOAD)
            != host.dialogs.end();
        EXPECT_EQ(downloaded, c.plain) << c.url;
        EXPECT_EQ(host.messages.size(), 1u) << c.url; // nothing is served: both roads fail
    }
}

TEST(PrintControl, RegistrationWritesTheClassAndCategoriesThatUnregistrationLeaves)
{
    krbtest::TempDir dir;
    // Registry writes go to a file in the temporary folder; the path is set back to empty when the
    // test ends.
    platform::registry::set_store_path(dir.file("settings.reg"));
    ASSERT_EQ(DllRegisterServer(), com::S_OK);
    com::CLSID clsid {};
    ASSERT_EQ(com::clsid_from_prog_id(kelvopp::kProgId, &clsid), com::S_OK);
    EXPECT_EQ(clsid, kelvopp::CLSID_KelvoPP);
    auto key = platform::registry::Key::open(
        platform::registry::Hive::Classes, "CLSID\\{D74527B1-D405-4673-8A30-1A9B346AADF2}");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->query_string(""), "KelvoPP Control");
    auto misc = platform::registry::Key::open(
        platform::registry::Hive::Classes, "CLSID\\{D74527B1-D405-4673-8A30-1A9B346AADF2}\\MiscStatus\\1");
    ASSERT_TRUE(misc);
    // The MiscStatus\1 default value holds the status flags as decimal text.
    EXPECT_EQ(misc->query_string(""), std::to_string(0x20191));
    EXPECT_TRUE(com::class_implements_category(kelvopp::CLSID_KelvoPP, com::CATID_SafeForScripting));
    EXPECT_TRUE(com::class_implements_category(kelvopp::CLSID_KelvoPP, com::CATID_SafeForInitializing));
    EXPECT_EQ(com::clsid_from_prog_id(u"KELVOPP.KelvoPPPropPage.1", &clsid), com::S_OK);
    EXPECT_EQ(clsid, kelvopp::CLSID_KelvoPPPropPage);

    // After unregistration the ProgID no longer resolves, while both component categories stay
    // registered.
    ASSERT_EQ(DllUnregisterServer(), com::S_OK);
    EXPECT_NE(com::clsid_from_prog_id(kelvopp::kProgId, &clsid), com::S_OK);
    EXPECT_TRUE(com::is_category_registered(com::CATID_SafeForScripting));
    EXPECT_TRUE(com::is_category_registered(com::CATID_SafeForInitializing));
    platform::registry::set_store_path("");
}

TEST(KelvoPPResources, ThePropertyPageDialogIsCaptionedWithString200)
{
    // Finds the property page's dialog template among the module's resources by its dialog id.
    auto const* page = platform::base::find_resource_object<platform::ui::DialogTemplate>(
        kelvopp::module(), platform::base::ResourceKind::Dialog, kelvopp::IDD_PROPPAGE_KELVOPP);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->caption, "全般");
    // The caption must equal the string resource, so the dialog template and the string table
    // agree.
    EXPECT_EQ(
        page->caption, platform::base::load_string_utf8(kelvopp::module(), kelvopp::IDS_KELVOPP_PPG_CAPTION));
    EXPECT_EQ(page->width, 250);
    EXPECT_EQ(page->height, 62);
}

} // namespace
