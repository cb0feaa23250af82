// The look-up's binary search over large tables: whatever index structures speed it up, it
// must find what a plain binary search over the table finds (the same probes, the same end,
// the same case-insensitive neighbours), in sorted tables, in tables a foreign writer left
// unsorted, and before and after a commit changes the table's order.

#include "platform/base/last_error.h"
#include "vrk_test_support.h"

#include <algorithm>
#include <cctype>
#include <random>

using namespace vrktest;

namespace {

constexpr std::uint16_t kWidth = 40;

// The search the table is specified by, on the table's names in table order: the name it
// finds, or "" when none.
std::string reference_find(std::vector<std::string> const& table, std::string const& name)
{
    auto compare = [](std::string const& a, std::string const& b) {
        int const c = a.compare(b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    auto same_but_case = [&](std::string const& entry) {
        if (entry == VRK_FATENTRY::kFreedBlockName || entry.size() != name.size()) return false;
        for (std::size_t i = 0; i < entry.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(entry[i]))
                != std::tolower(static_cast<unsigned char>(name[i])))
                return false;
        }
        return true;
    };
    if (name == VRK_FATENTRY::kFreedBlockName) return "";
    std::size_t lo = 0;
    std::size_t hi = table.size();
    while (hi - lo > 1) {
        std::size_t const mid = (lo + hi) / 2;
        int const c = compare(name, table[mid]);
        if (c == 0) return table[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
    if (hi == lo) return "";
    if (same_but_case(table[lo])) return table[lo];
    if (hi < table.size() && same_but_case(table[hi])) return table[hi];
    return "";
}

// Names of three kinds: short ones, long ones sharing their first 16 bytes and more, and
// short ones in capitals, all distinct.
std::vector<std::string> make_names(std::size_t count)
{
    std::vector<std::string> names;
    names.reserve(count);
    char text[64];
    for (std::size_t i = 0; i < count; ++i) {
        unsigned const value = unsigned(i * 2654435761u % 0x1000000u);
        switch (i % 3) {
        case 0:
            std::snprintf(text, sizeof text, "t%06x", value);
            break;
        case 1:
            std::snprintf(text, sizeof text, "tiles/level-07/ab%06x.jpg", value);
            break;
        default:
            std::snprintf(text, sizeof text, "T%06X", value);
            break;
        }
        names.push_back(text);
    }
    return names;
}

class Search : public ContainerTest {
protected:
    // Writes a container whose table holds `names` in the given order, each an empty file.
    void write_container(std::vector<std::string> const& names)
    {
        std::size_t const entry = std::size_t(kWidth) + VRK_FATENTRY::kFixedSize;
        Bytes bytes(VRK_FILEHEADER::kAreaSize + entry * names.size());
        std::memcpy(bytes.data(), "VRK 1.0", 7);
        put_u16(bytes, 18, kWidth);
        put_u32(bytes, 20, std::uint32_t(names.size()));
        put_u32(bytes, 24, VRK_FILEHEADER::kAreaSize);
        put_u32(bytes, 28, std::uint32_t(bytes.size()));
        put_u32(bytes, 32, 1);
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::size_t const at = VRK_FILEHEADER::kAreaSize + entry * i;
            put_u32(bytes, at + 8, 128);
            std::memcpy(&bytes[at + VRK_FATENTRY::kFixedSize], names[i].data(), names[i].size());
        }
        write_bytes("s.vrk", bytes);
    }

    // The name of the entry lookup_inner_file() finds for `name`, or "".
    static std::string found(VRK const& box, std::string const& name)
    {
        VRK_FILE* file = box.lookup_inner_file(name.c_str());
        if (!file) return "";
        std::string const stored = file->name();
        file->close();
        return stored;
    }

    // Looks up every 37th name of `table`, its upper- and lower-case forms and names that
    // are not there, and compares each result with the plain search's. The number of
    // differences.
    static int differences(VRK const& box, std::vector<std::string> const& table)
    {
        std::vector<std::string> queries;
        for (std::size_t i = 0; i < table.size(); i += 37) {
            std::string const& name = table[i];
            queries.push_back(name);
            std::string upper = name;
            std::string lower = name;
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            for (char& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            queries.push_back(upper);
            queries.push_back(lower);
            queries.push_back(name + "0");
            queries.push_back(name.substr(0, name.size() - 1));
        }
        queries.push_back("");
        queries.push_back("~");
        int failures = 0;
        for (auto const& query : queries) {
            std::string const want = reference_find(table, query);
            std::string const got = found(box, query);
            if (got != want && ++failures <= 5)
                ADD_FAILURE() << "\"" << query << "\": \"" << got << "\" instead of \"" << want << "\"";
        }
        return failures;
    }
};

} // namespace

TEST_F(Search, FindsWhatThePlainSearchFindsInSortedTables)
{
    // Sizes around the levels the search keeps apart (2^18 probes' worth and beyond).
    for (std::size_t count :
        { std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(1000), std::size_t(262145) }) {
        std::vector<std::string> names = make_names(count);
        std::sort(names.begin(), names.end());
        write_container(names);
        VRK box;
        ASSERT_TRUE(box.open("C:\\s.vrk", true, nullptr));
        EXPECT_EQ(differences(box, names), 0) << count << " entries";
    }
}

TEST_F(Search, ATableOutOfOrderIsRefused)
{
    // A foreign writer's table out of order, or with a name twice: damage, which no search
    // could find its way through.
    std::vector<std::string> names = make_names(270000);
    std::sort(names.begin(), names.end());
    std::vector<std::string> repeated = names;
    repeated[1000] = repeated[999];
    std::mt19937 random(7);
    for (std::size_t i = 0; i < names.size(); i += 3)
        std::swap(names[i], names[random() % names.size()]);
    for (auto const* table : { &names, &repeated }) {
        write_container(*table);
        VRK box;
        EXPECT_FALSE(box.open("C:\\s.vrk", true, nullptr));
        EXPECT_EQ(platform::base::get_last_error(), platform::base::ERROR_INVALID_DATA);
    }
}

TEST_F(Search, FindsWhatThePlainSearchFindsAfterACommitReordersTheTable)
{
    std::vector<std::string> names = make_names(270000);
    std::sort(names.begin(), names.end());
    write_container(names);
    VRK box;
    ASSERT_TRUE(box.open("C:\\s.vrk", false, nullptr));
    // New names sort among the stored ones, so the entries no longer lie in table order.
    for (char const* name : { "A", "t8", "tiles/level-07/ab~", "~" })
        put(box, name, pattern(3, 1));
    ASSERT_TRUE(box.commit());
    for (char const* name : { "A", "t8", "tiles/level-07/ab~", "~" })
        names.push_back(name);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(box.get_max_file(), int(names.size()));
    EXPECT_EQ(differences(box, names), 0);
    // Reopened, the table lies in order again.
    box.close();
    ASSERT_TRUE(box.open("C:\\s.vrk", true, nullptr));
    EXPECT_EQ(differences(box, names), 0);
}
