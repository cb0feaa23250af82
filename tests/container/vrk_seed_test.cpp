/*
 * Keeps a folder of small containers that a fuzzer starts from, and checks that they open. When
 * the environment variable is set, each block builds one container through the library and copies
 * it into the folder under a seed name. Every run then opens each file there read-only and reads
 * back every live entry of its table, so a seed the reader cannot handle fails here.
 */
#include "vrk_test_support.h"

#include <cstdlib>

using namespace vrktest;

namespace {

// The seed folder under the source tree; both writing and checking use it, so the check also
// covers seeds committed earlier.
std::filesystem::path corpus_folder()
{
    return std::filesystem::path(KRB_SOURCE_DIR) / "fuzz" / "corpus" / "container";
}

class Seeds : public ContainerTest { };

} // namespace

// With KRB_WRITE_CONTAINER_SEEDS set, writes the fuzz seeds: small containers of every shape
// the library makes. Every run checks that the committed seeds open and read back.
TEST_F(Seeds, FuzzSeedsAreSoundContainers)
{
    if (std::getenv("KRB_WRITE_CONTAINER_SEEDS")) {
        std::filesystem::create_directories(corpus_folder());
        auto save = [&](char const* from, char const* seed) {
            std::filesystem::copy_file(
                native(from), corpus_folder() / seed, std::filesystem::copy_options::overwrite_existing);
        };
        {
            // Each box lives in its own block, so it is gone before save copies its file.
            VRKVOKA box;
            ASSERT_TRUE(box.create("C:\\empty.vrk", 260, 0, 0, nullptr));
        }
        save("empty.vrk", "empty");
        {
            VRKVOKA box;
            ASSERT_TRUE(box.create("C:\\two.vrk", 260, 0, 0, nullptr));
            put(box, "a", pattern(10, 1));
            put(box, "b", pattern(20, 2));
            ASSERT_TRUE(box.commit());
            put(box, "c", pattern(10, 3));
            ASSERT_TRUE(box.commit());
        }
        save("two.vrk", "two_commits");
        {
            VRKVOKA box;
            ASSERT_TRUE(box.create("C:\\small.vrk", 16, 1, 2, nullptr));
            put(box, "0/00/00.jpg", pattern(40, 1));
            put(box, "0/00/01.jpg", pattern(3, 2));
            put(box, "1/00/00.jpg", {});
            put(box, "Mixed\\Case", pattern(5, 3));
            ASSERT_TRUE(box.commit());
            box.lookup_inner_file("0/00/01.jpg")->delete_file();
            // Writes 18 bytes at offset 35 of the 40-byte file, growing it to 53 bytes, after the
            // entry before it was deleted.
            box.lookup_inner_file("0/00/00.jpg")->write("longer than before", 35, 18);
            ASSERT_TRUE(box.commit());
        }
        save("small.vrk", "freed_and_moved");
        {
            VRK box;
            ASSERT_TRUE(box.create("C:\\case.vrk", 16, 0, 0, nullptr));
            for (char const* name : { "B", "a", "c", "\xE8\xA1\xA8", "\x95\x5C" })
                put(box, name, pattern(2, 7));
            ASSERT_TRUE(box.commit());
        }
        save("case.vrk", "case_and_multibyte");
    }
    int seeds = 0;
    for (auto const& entry : std::filesystem::directory_iterator(corpus_folder())) {
        ++seeds;
        VRK box;
        ASSERT_TRUE(box.open(entry.path().c_str(), true, nullptr)) << entry.path();
        for (int i = 0; i < box.get_max_file(); ++i) {
            char name[260];
            platform::base::FILETIME time;
            std::uint32_t attributes = 0;
            std::uint32_t length = 0;
            ASSERT_TRUE(box.get_file_info(i, time, attributes, length, name));
            // Freed entries carry this placeholder name and have no content to read back.
            bool const freed = std::string_view(name) == "********.***";
            // An entry that cannot be read counts as empty, so it passes only when its recorded
            // length is 0.
            EXPECT_TRUE(freed || get(box, name).value_or(Bytes {}).size() == length) << name;
        }
    }
    // An empty folder would otherwise let the loop pass with nothing checked.
    EXPECT_GT(seeds, 0);
}
