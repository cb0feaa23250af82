/*
 * Tests the image-address helpers. normalise_image_address turns typed text into a folder or file
 * address, and passes relative text to a resolver the caller supplies. rebuild_file_address
 * reshapes resolved file addresses, and info_file_address derives a folder's .IMI info file. The
 * normalised helper turns each result into a string so that cases compare as plain text.
 */
#include "viewer/common/image_address.h"

#include <gtest/gtest.h>

namespace {

std::string normalised(char16_t const* text, RelativeAddressResolver const& resolve = {})
{
    auto url = normalise_image_address(text, resolve);
    // "<refused>" stands for an empty result, which keeps a refusal apart from the empty address
    // "" that the empty-input test expects.
    return url ? std::string(url->view()) : std::string("<refused>");
}

} // namespace

TEST(ImageAddress, AbsoluteAddressesAreAcceptedAsFolders)
{
    EXPECT_EQ(normalised(u"http://host/images/harbour"), "http://host/images/harbour/");
    EXPECT_EQ(normalised(u"  http://host/images/harbour/ "), "http://host/images/harbour/");
    EXPECT_EQ(normalised(u"/data/images/harbour"), "file:///data/images/harbour/");
    EXPECT_EQ(normalised(u"file:///data/harbour.VRK|"), "file:///data/harbour.VRK|");
    EXPECT_EQ(normalised(u"\\\\srv\\share\\harbour"), "file:////srv/share/harbour/");
}

TEST(ImageAddress, EmptyAndCdromAreTakenAsTheyAre)
{
    EXPECT_EQ(normalised(u""), "");
    EXPECT_EQ(normalised(nullptr), "");
    auto cd = normalise_image_address(u"cdrom:/images/harbour", {});
    ASSERT_TRUE(cd);
    EXPECT_TRUE(cd->is_cdrom());
}

TEST(ImageAddress, RelativeWithoutAHostIsRefused)
{
    // With the default empty resolver, and with one that answers nothing, relative text is
    // refused.
    EXPECT_EQ(normalised(u"images/harbour"), "<refused>");
    EXPECT_EQ(normalised(u"images/harbour", [](CnString const&) { return std::optional<CnString>(); }),
        "<refused>");
}

TEST(ImageAddress, RelativeResolvesThroughTheHost)
{
    CnString seen;
    // The resolver records its argument, which shows that the slash is added before resolving:
    // "images/harbour" arrives as "images/harbour/".
    auto resolver = [&](CnString const& rel) -> std::optional<CnString> {
        seen = rel;
        return CnString("http://host/page/") + rel;
    };
    EXPECT_EQ(normalised(u"images/harbour", resolver), "http://host/page/images/harbour/");
    EXPECT_EQ(std::string(seen.view()), "images/harbour/");
}

TEST(ImageAddress, ResolvedFileAddressesAreRebuilt)
{
    auto as = [](char const* display) {
        return normalised(
            u"rel", [display](CnString const&) { return std::optional<CnString>(CnString(display)); });
    };
    // Three slashes before a drive letter shrink to two, a host such as "srv" gets four, and a
    // plain path keeps three.
    EXPECT_EQ(as("file:///C:/pages/rel/"), "file://C:/pages/rel/");
    EXPECT_EQ(as("file://C:/pages/rel/"), "file://C:/pages/rel/");
    EXPECT_EQ(as("file://srv/share/rel/"), "file:////srv/share/rel/");
    EXPECT_EQ(as("file:////srv/share/rel/"), "file:////srv/share/rel/");
    EXPECT_EQ(as("file:///data/pages/rel/"), "file:///data/pages/rel/");
}

TEST(ImageAddress, RebuildLooksNoFurtherThanTheText)
{
    // Nothing after the slashes, or one character only: no drive letter to test.
    EXPECT_EQ(
        std::string(rebuild_file_address(CnUrl("file:///", CnUrlKind::Folder)).view()).substr(0, 5), "file:");
    // These addresses are too short to hold a drive letter, and each check only needs the call to
    // complete.
    for (char const* text :
        { "file:", "file:/", "file://", "file:///", "file:////", "file:///C", "FILE://x" }) {
        CnUrl url;
        url.assign(text, CnUrlKind::File);
        auto rebuilt = rebuild_file_address(url);
        EXPECT_GE(rebuilt.length(), 0) << text;
    }
}

TEST(ImageAddress, InfoFileOfAFolder)
{
    // The info file is named after the folder's last part: ".../harbour/" gives
    // ".../harbour/harbour.IMI".
    EXPECT_EQ(std::string(info_file_address(CnUrl("http://host/images/harbour/", CnUrlKind::Folder)).view()),
        "http://host/images/harbour/harbour.IMI");
    EXPECT_EQ(std::string(info_file_address(CnUrl("/data/harbour", CnUrlKind::Folder)).view()),
        "file:///data/harbour/harbour.IMI");
}

TEST(ImageAddress, InfoFileOfAContainerFolder)
{
    // A "|" folder becomes a .VRK container in a folder of the same name, with the info file after
    // the bar, so "pack.VRK|" gains a second .VRK.
    EXPECT_EQ(std::string(info_file_address(CnUrl("file:///data/harbour|", CnUrlKind::Folder)).view()),
        "file:///data/harbour/harbour.VRK|harbour.IMI");
    EXPECT_EQ(std::string(info_file_address(CnUrl("file:///data/pack.VRK|", CnUrlKind::Folder)).view()),
        "file:///data/pack.VRK/pack.VRK.VRK|pack.VRK.IMI");
}

TEST(ImageAddress, InfoFileOfAFileAddressIsUnchanged)
{
    // Addresses not built as folders, including the empty one, come back unchanged.
    EXPECT_EQ(std::string(info_file_address(CnUrl("http://host/a/b.IMI")).view()), "http://host/a/b.IMI");
    EXPECT_EQ(std::string(info_file_address(CnUrl("")).view()), "");
}
