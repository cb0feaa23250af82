// The in-memory contents of inner files: many files growing side by side in shared blocks,
// contents that outgrow a block, shrinking and growing again, and blocks given back.

#include "container/vrk_content.h"
#include "vrk_test_support.h"

#include <random>

using namespace vrktest;

namespace {

class Contents : public ContainerTest { };

} // namespace

// Random writes (inside, appending, past the end), truncations and extensions on several
// files of one transaction, checked against plain byte strings after every step and after
// the commit. Small files grow in place or move within shared blocks; some pass the size
// at which a content gets memory of its own.
TEST_F(Contents, FilesGrowingSideBySideKeepTheirBytes)
{
    std::string const path = native("model.vrk");
    constexpr int kFiles = 6;
    std::vector<Bytes> model(kFiles);
    std::mt19937 random(20261212);
    {
        VRKVOKA box;
        ASSERT_TRUE(box.create(path.c_str(), 64, 0, 0, nullptr));
        std::vector<VRK_FILE*> files;
        for (int i = 0; i < kFiles; ++i) {
            files.push_back(box.create_inner_file(("f" + std::to_string(i)).c_str()));
            ASSERT_NE(files.back(), nullptr);
        }
        for (int step = 0; step < 600; ++step) {
            int const f = int(random() % kFiles);
            Bytes& bytes = model[std::size_t(f)];
            std::size_t const size = bytes.size();
            // Mostly small steps; now and then a large one.
            std::size_t const span = random() % 16 == 0 ? 200'000 : 3000;
            switch (random() % 4) {
            case 0:
            case 1: { // a write somewhere from the start to a little past the end
                std::size_t const offset = random() % (size + span / 4 + 1);
                Bytes const data = pattern(1 + random() % span, std::uint8_t(step));
                ASSERT_TRUE(files[std::size_t(f)]->write(
                    data.data(), std::uint32_t(offset), std::uint32_t(data.size())));
                if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
                std::copy(data.begin(), data.end(), bytes.begin() + std::ptrdiff_t(offset));
                break;
            }
            case 2: { // shrink
                std::size_t const length = size == 0 ? 0 : random() % size;
                ASSERT_TRUE(files[std::size_t(f)]->set_file_size(std::uint32_t(length)));
                bytes.resize(length);
                break;
            }
            default: { // grow by zeros
                std::size_t const length = size + random() % span;
                ASSERT_TRUE(files[std::size_t(f)]->set_file_size(std::uint32_t(length)));
                bytes.resize(length);
                break;
            }
            }
            ASSERT_EQ(files[std::size_t(f)]->get_file_size(), bytes.size()) << "step " << step;
            Bytes read(bytes.size());
            ASSERT_TRUE(files[std::size_t(f)]->read(read.data(), 0, VRK_FILE::kWholeFile));
            ASSERT_EQ(read, bytes) << "file " << f << " step " << step;
        }
        ASSERT_TRUE(box.commit());
    }
    VRKVOKA box;
    ASSERT_TRUE(box.open(path.c_str(), true, nullptr));
    for (int i = 0; i < kFiles; ++i) {
        VRK_FILE* file = box.lookup_inner_file(("f" + std::to_string(i)).c_str());
        ASSERT_NE(file, nullptr);
        Bytes read(file->get_file_size());
        ASSERT_TRUE(read.empty() || file->read(read.data(), 0, VRK_FILE::kWholeFile));
        EXPECT_EQ(read, model[std::size_t(i)]) << "file " << i;
    }
}

// Bytes cut off by a truncation never come back: growing again gives zeros, in place and
// through a write that leaves a gap.
TEST_F(Contents, GrowingAfterAShrinkGivesZeros)
{
    VRK_ARENA arena;
    Bytes const ones(100, 1);
    for (bool by_write : { false, true }) {
        VRK_CONTENT content(arena);
        content.hold_for_overwrite(0);
        content.write(0, reinterpret_cast<std::byte const*>(ones.data()), ones.size());
        content.resize(10);
        std::byte const last { 9 };
        if (by_write)
            content.write(59, &last, 1);
        else
            content.resize(60);
        ASSERT_EQ(content.size(), 60u);
        for (std::size_t i = 10; i < 59; ++i)
            ASSERT_EQ(content.data()[i], std::byte { 0 })
                << i << (by_write ? " after a write" : " after a resize");
    }
}

// A block is given back once every content cut from it is: files written and dropped again
// and again in one transaction do not pile up memory, and a content that lives on holds its
// own block only.
TEST_F(Contents, BlocksAreGivenBackWithTheirLastContent)
{
    VRK_ARENA arena;
    Bytes const data = pattern(4096, 3);
    auto const* bytes = reinterpret_cast<std::byte const*>(data.data());
    VRK_CONTENT kept(arena);
    kept.hold_for_overwrite(0);
    kept.write(0, bytes, data.size());
    for (int i = 0; i < 5000; ++i) { // 20 MB through the arena
        VRK_CONTENT dropped(arena);
        dropped.hold_for_overwrite(0);
        dropped.write(0, bytes, data.size());
        ASSERT_LE(arena.blocks(), 2u) << i;
    }
    {
        std::vector<std::unique_ptr<VRK_CONTENT>> many;
        for (std::size_t i = 0; i < 3 * VRK_ARENA::kBlockBytes / data.size(); ++i) {
            many.push_back(std::make_unique<VRK_CONTENT>(arena));
            many.back()->hold_for_overwrite(data.size());
        }
        EXPECT_GE(arena.blocks(), 3u);
    }
    EXPECT_LE(arena.blocks(), 2u); // the kept content's block and the current one
    EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<std::uint8_t const*>(kept.data())));
}
