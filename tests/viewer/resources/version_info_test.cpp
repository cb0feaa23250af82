#include "viewer/resources/version_info.h"
#include "viewer/resources/viewer_resources.h"

#include <gtest/gtest.h>

TEST(VersionInfo, NumberForm)
{
    EXPECT_EQ(version_id({ 5, 0, 0, 2 }), 50000002);
    EXPECT_EQ(version_id({ 1, 2, 3, 4 }), 10200034);
    EXPECT_EQ(version_id({ 0, 0, 0, 0 }), 0);
}

TEST(VersionInfo, RoundTripThroughTheBlock)
{
    auto block = make_version_resource(5, 0, 0, 2);
    EXPECT_EQ(block.size(), 92u);
    auto v = parse_version_resource(block);
    ASSERT_TRUE(v);
    EXPECT_EQ(version_id(*v), 50000002);
}

TEST(VersionInfo, TheModuleCarriesItsVersion)
{
    auto block = platform::base::find_resource(viewer_module(), platform::base::ResourceKind::Version, 1);
    ASSERT_TRUE(block);
    auto v = parse_version_resource(*block);
    ASSERT_TRUE(v);
    EXPECT_EQ(version_id(*v), 50000002);
}

TEST(VersionInfo, DamagedBlocksAreRefused)
{
    auto good = make_version_resource(5, 0, 0, 2);
    // The cuts in turn: only the first 60 bytes, byte 40 (within the signature) zeroed, byte 6 of
    // the key changed, and the first length byte raised to 0xFF.
    EXPECT_FALSE(parse_version_resource(std::span(good).first(60)));
    auto bad_signature = good;
    bad_signature[40] = std::byte(0);
    EXPECT_FALSE(parse_version_resource(bad_signature));
    auto bad_key = good;
    bad_key[6] = std::byte('W');
    EXPECT_FALSE(parse_version_resource(bad_key));
    auto long_length = good;
    long_length[0] = std::byte(0xFF);
    EXPECT_FALSE(parse_version_resource(long_length));
    EXPECT_FALSE(parse_version_resource({}));
}
