/*
 * Checks the binary layout the loader exports: a member-pointer helper recovers each virtual
 * function's table slot, and the tests compare those slots with fixed numbers for the reader, mesh
 * reader and both downloader interfaces. They then drive the factory that takes a small integer
 * kind in a pointer argument, call the filler methods of fresh objects, and load the shared
 * library to check that only the two factories are visible by symbol. Objects are created, used
 * through their interface, and released to a count of zero within each test.
 */
#include "loader/krbkalod.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace krbkalod;

// The slot of a virtual member function: this compiler's member pointer holds 1 + the byte
// offset of the function in the table.
template<typename Member>
std::ptrdiff_t slot_of(Member member)
{
    // Laid out as a two-word member pointer: the function word, then the adjustment to `this`.
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjust;
    } raw;
    // Fails the build if the member pointer is not exactly these two words.
    static_assert(sizeof member == sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    // On a 64-bit target, slot 3 is stored as 1 + 24 = 25, and (25 - 1) / 8 gives 3 back.
    return static_cast<std::ptrdiff_t>((raw.pointer - 1) / sizeof(void*));
}

using Slots = std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>;

// Each pair is (slot found, slot expected).
void expect_in_order(Slots const& slots)
{
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Puts the entry's index into any failure message, so the function whose slot moved can be
        // told apart.
        SCOPED_TRACE(i);
        EXPECT_EQ(slots[i].first, slots[i].second);
    }
}

TEST(LoaderExports, ImageReaderSlots)
{
    expect_in_order({
        { slot_of(&ImageReader::add_ref), 0 },
        { slot_of(&ImageReader::release), 1 },
        { slot_of(&ImageReader::reserved_info), 2 },
        { slot_of(&ImageReader::reserved_version), 3 },
        { slot_of(&ImageReader::reserved_reset), 4 },
        { slot_of(&ImageReader::reserved_option), 5 },
        { slot_of(&ImageReader::open), 6 },
        { slot_of(&ImageReader::close), 7 },
        { slot_of(&ImageReader::get_level_count), 8 },
        { slot_of(&ImageReader::get_level_info), 9 },
        { slot_of(&ImageReader::get_mesh_info), 10 },
        { slot_of(&ImageReader::create_mesh_reader), 11 },
        { slot_of(&ImageReader::get_image_info), 12 },
        { slot_of(&ImageReader::destroy), 13 },
    });
}

TEST(LoaderExports, MeshReaderSlots)
{
    expect_in_order({
        { slot_of(&MeshReader::add_ref), 0 },
        { slot_of(&MeshReader::release), 1 },
        { slot_of(&MeshReader::reserved_query), 2 },
        { slot_of(&MeshReader::reserved_probe), 3 },
        { slot_of(&MeshReader::reserved_wait), 4 },
        { slot_of(&MeshReader::get_mesh_info), 5 },
        { slot_of(&MeshReader::read_mesh), 6 },
        { slot_of(&MeshReader::read_mesh_data), 7 },
        { slot_of(&MeshReader::destroy), 8 },
    });
}

TEST(LoaderExports, DownloadJobSlots)
{
    expect_in_order({
        { slot_of(&ImageDownloader::add_ref), 0 },
        { slot_of(&ImageDownloader::release), 1 },
        { slot_of(&ImageDownloader::reserved_identity), 2 },
        { slot_of(&ImageDownloader::reserved_identity4), 3 },
        { slot_of(&ImageDownloader::reserved_peek), 4 },
        { slot_of(&ImageDownloader::reserved_pause), 5 },
        { slot_of(&ImageDownloader::reserved_long_pause), 6 },
        { slot_of(&ImageDownloader::start), 7 },
        { slot_of(&ImageDownloader::stop), 8 },
        { slot_of(&ImageDownloader::get_progress), 9 },
        { slot_of(&ImageDownloader::request_mesh), 10 },
        { slot_of(&ImageDownloader::clear_requests), 11 },
        { slot_of(&ImageDownloader::get_info), 12 },
        { slot_of(&ImageDownloader::set_option), 13 },
        { slot_of(&ImageDownloader::destroy), 14 },
        { slot_of(&ImageDownloader::wait_for_end), 15 },
    });
    // Only some of this interface's slots are checked: slots 3 to 5 are skipped, and from slot 10
    // on its functions differ from the image job's, ending with destroy at 13 and wait_for_end at
    // 14.
    expect_in_order({
        { slot_of(&DocumentDownloader::add_ref), 0 },
        { slot_of(&DocumentDownloader::release), 1 },
        { slot_of(&DocumentDownloader::reserved_identity), 2 },
        { slot_of(&DocumentDownloader::reserved_long_pause), 6 },
        { slot_of(&DocumentDownloader::start), 7 },
        { slot_of(&DocumentDownloader::stop), 8 },
        { slot_of(&DocumentDownloader::get_progress), 9 },
        { slot_of(&DocumentDownloader::get_path), 10 },
        { slot_of(&DocumentDownloader::get_result), 11 },
        { slot_of(&DocumentDownloader::set_flag), 12 },
        { slot_of(&DocumentDownloader::destroy), 13 },
        { slot_of(&DocumentDownloader::wait_for_end), 14 },
    });
}

TEST(LoaderExports, FactoryByKind)
{
    // The kind travels as the value of the string pointer, not as text; 2, 4 and all ones are
    // refused.
    for (std::uintptr_t kind : { std::uintptr_t(2), std::uintptr_t(4), ~std::uintptr_t(0) }) {
        SCOPED_TRACE(kind);
        Result result = kOk;
        EXPECT_EQ(change_tardily(reinterpret_cast<char const*>(kind), &result), nullptr);
        EXPECT_EQ(result, kInvalidArgument);
        // The result pointer may be left out.
        EXPECT_EQ(change_tardily(reinterpret_cast<char const*>(kind), nullptr), nullptr);
    }
    Result result = kError;
    auto* reader = static_cast<ImageReader*>(change_tardily(reinterpret_cast<char const*>(0), &result));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(result, kOk);
    // A new object starts with a count of one, so add_ref gives 2 and the second release reaches
    // 0.
    EXPECT_EQ(reader->add_ref(), 2u);
    EXPECT_EQ(reader->release(), 1u);
    EXPECT_EQ(reader->release(), 0u);

    auto* job = static_cast<ImageDownloader*>(change_tardily(reinterpret_cast<char const*>(1), nullptr));
    ASSERT_NE(job, nullptr);
    std::uint8_t record[16];
    // Filled with 0xAB so that the zero in the first byte shows the failed get_info still cleared
    // the record.
    std::memset(record, 0xAB, sizeof record);
    EXPECT_EQ(job->get_info(record), kError);
    EXPECT_EQ(record[0], 0);
    // The job was never started, so there is nothing to stop.
    EXPECT_EQ(job->stop(), kError);
    int value = 7;
    // The 7 expected is the value stored in `value` just above.
    EXPECT_EQ(job->reserved_peek(&value, 0), 7);
    EXPECT_EQ(job->release(), 0u);

    auto* doc = static_cast<DocumentDownloader*>(change_tardily(reinterpret_cast<char const*>(3), &result));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->get_result(record), kError);
    // Starts out non-empty, so the empty string checked below shows that get_path wrote into it.
    char path[4] = "xx";
    // A zero size or a null buffer is refused.
    EXPECT_EQ(doc->get_path(0, 0, path), kInvalidArgument);
    EXPECT_EQ(doc->get_path(0, 4, nullptr), kInvalidArgument);
    EXPECT_EQ(doc->get_path(5, 4, path), kOk);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(doc->release(), 0u);
}

TEST(LoaderExports, ReaderFillers)
{
    ImageReader* reader = nullptr;
    ASSERT_EQ(ImageReader::create_instance(reader), kOk);
    std::uint32_t value = 0;
    // Only fixed answers are checked: version 111, and kOk from every filler.
    EXPECT_EQ(reader->reserved_version(&value), kOk);
    EXPECT_EQ(value, 111u);
    std::uint8_t record[16];
    std::memset(record, 0xAB, sizeof record);
    EXPECT_EQ(reader->reserved_info(3, record), kOk);
    // Byte 15 is the record's last, so the 0 shows the fill reached its end.
    EXPECT_EQ(record[15], 0);
    EXPECT_EQ(reader->reserved_reset(), kOk);
    EXPECT_EQ(reader->reserved_option(9), kOk);
    reader->release();
}

// The shared library offers exactly the two factories; its own copy of the foundation
// library stays inside.
TEST(LoaderExports, SharedLibraryExportsOnlyTheFactories)
{
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here; RTLD_LOCAL keeps
    // the library's symbols out of later lookups.
    void* library = dlopen(KRB_LOADER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Looked up by their mangled names, as these factories are C++ functions.
    auto create = reinterpret_cast<Result (*)(ImageReader*&)>(
        dlsym(library, "_ZN8krbkalod11ImageReader15create_instanceERPS0_"));
    auto by_kind = reinterpret_cast<void* (*)(char const*, Result*)>(
        dlsym(library, "_ZN8krbkalod14change_tardilyEPKcPNS_6ResultE"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(by_kind, nullptr);
    // None of these internal symbols may be found in the library.
    for (char const* hidden : { "_ZNK13XnImageHeader8is_validEv", "_ZN12CImageReader6createEv",
             "_Z16create_file_foldersRK8CnString" })
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;

    ImageReader* reader = nullptr;
    ASSERT_EQ(create(reader), kOk);
    // Set to 9 so the 0 read back shows that a reader that is not open still clears the count.
    std::uint32_t count = 9;
    EXPECT_EQ(reader->get_level_count(&count), kNotOpen);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(reader->open(""), kInvalidArgument);
    EXPECT_EQ(reader->close(), kNotOpen);
    EXPECT_EQ(reader->release(), 0u);
    Result result = kOk;
    EXPECT_EQ(by_kind(reinterpret_cast<char const*>(4), &result), nullptr);
    EXPECT_EQ(result, kInvalidArgument);
    // Closed only after the reader's last release, so its code stays loaded while it is in use.
    dlclose(library);
}

} // namespace
