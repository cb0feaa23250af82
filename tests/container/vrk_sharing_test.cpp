// One writer or many readers: a container open for writing keeps every other open of it out,
// and one open for reading keeps writers out, in this process and in others. Forks children;
// call from a single-threaded test program only.

#include "platform/base/last_error.h"
#include "tests/support/child_hold.h"
#include "vrk_test_support.h"

#include <chrono>
#include <functional>

using namespace vrktest;
using platform::base::ERROR_SHARING_VIOLATION;
using platform::base::ErrorCode;
using platform::base::get_last_error;

namespace {

enum class How { Create, Write, Read };

bool open_box(VRKVOKA& box, std::string const& path, How how)
{
    switch (how) {
    case How::Create:
        return box.create(path.c_str(), 260, 0, 0, nullptr);
    case How::Write:
        return box.open(path.c_str(), false, nullptr);
    case How::Read:
        return box.open(path.c_str(), true, nullptr);
    }
    return false;
}

struct Case {
    char const* what;
    How first;
    How second;
    bool allowed;
};

Case const kCases[] = {
    { "two writers", How::Write, How::Write, false },
    { "a writer beside the one that created it", How::Create, How::Write, false },
    { "a reader beside the one that created it", How::Create, How::Read, false },
    { "a reader beside a writer", How::Write, How::Read, false },
    { "a writer beside a reader", How::Read, How::Write, false },
    { "many readers", How::Read, How::Read, true },
};

// The second open fails at once with the platform's sharing violation, not after the wait an
// open allows a commit elsewhere.
void expect_refused_at_once(VRKVOKA& box, std::string const& path, How how, char const* what)
{
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(open_box(box, path, how)) << what;
    EXPECT_EQ(get_last_error(), ERROR_SHARING_VIOLATION) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << what;
}

class ContainerSharingTest : public ContainerTest {
protected:
    void SetUp() override
    {
        ContainerTest::SetUp();
        VRKVOKA box;
        ASSERT_TRUE(box.create(m_stored.c_str(), 260, 0, 0, nullptr));
        put(box, "keep.bin", pattern(1000, 1));
        put(box, "shrink.bin", pattern(4000, 2));
        ASSERT_TRUE(box.commit());
    }

    std::string path_for(How how) const { return how == How::Create ? m_created : m_stored; }

    // The second open of case `c` beside the first, which holds `path` open until `release`
    // lets it go: allowed or refused at once as the case says, and allowed once the first is
    // gone.
    void expect_second_beside_first(
        Case const& c, std::string const& path, std::function<void()> const& release)
    {
        VRKVOKA second;
        if (c.allowed)
            EXPECT_TRUE(open_box(second, path, c.second)) << c.what;
        else
            expect_refused_at_once(second, path, c.second, c.what);
        second.close();
        release();
        EXPECT_TRUE(open_box(second, path, c.second)) << c.what;
        second.close();
        std::filesystem::remove(m_created);
    }

    std::string const m_stored = native("stored.VRK");
    std::string const m_created = native("created.VRK");
};

} // namespace

TEST_F(ContainerSharingTest, OneWriterOrManyReadersInOneProcess)
{
    for (auto const& c : kCases) {
        std::string const path = path_for(c.first);
        VRKVOKA first;
        ASSERT_TRUE(open_box(first, path, c.first)) << c.what;
        expect_second_beside_first(c, path, [&] { first.close(); });
    }
}

TEST_F(ContainerSharingTest, OneWriterOrManyReadersAcrossProcesses)
{
    for (auto const& c : kCases) {
        std::string const path = path_for(c.first);
        krbtest::ChildHold child([&](krbtest::ChildHold::Hold const& hold) {
            VRKVOKA first;
            hold(open_box(first, path, c.first));
        });
        ASSERT_TRUE(child.opened()) << c.what;
        expect_second_beside_first(c, path, [&] { child.release(); });
    }
}

// Two writers that both committed used to leave a container holding neither's changes whole;
// now the second is refused, and opens after the first is done, on the first's commit.
TEST_F(ContainerSharingTest, ASecondWriterWaitsForTheFirstToCloseAndSeesItsCommit)
{
    VRKVOKA a;
    ASSERT_TRUE(a.open(m_stored.c_str(), false, nullptr));
    VRKVOKA b;
    EXPECT_FALSE(b.open(m_stored.c_str(), false, nullptr));
    EXPECT_EQ(get_last_error(), ERROR_SHARING_VIOLATION);
    put(a, "added-by-a.bin", pattern(300, 3));
    VRK_FILE* shrink = a.lookup_inner_file("shrink.bin");
    ASSERT_NE(shrink, nullptr);
    ASSERT_TRUE(shrink->set_file_size(2500));
    ASSERT_TRUE(a.commit());
    a.close();

    ASSERT_TRUE(b.open(m_stored.c_str(), false, nullptr));
    put(b, "added-by-b.bin", pattern(200, 4));
    ASSERT_TRUE(b.commit());
    b.close();

    VRKVOKA fresh;
    ASSERT_TRUE(fresh.open(m_stored.c_str(), true, nullptr));
    auto const content = [&](char const* name) {
        VRK_FILE* file = fresh.lookup_inner_file(name);
        if (!file) return Bytes {};
        Bytes bytes(file->get_file_size());
        EXPECT_TRUE(file->read(bytes.data(), 0, std::uint32_t(bytes.size())));
        file->close();
        return bytes;
    };
    EXPECT_EQ(content("added-by-a.bin"), pattern(300, 3));
    EXPECT_EQ(content("added-by-b.bin"), pattern(200, 4));
    Bytes const stored = pattern(4000, 2);
    EXPECT_EQ(content("shrink.bin"), Bytes(stored.begin(), stored.begin() + 2500));
    EXPECT_EQ(content("keep.bin"), pattern(1000, 1));
}
