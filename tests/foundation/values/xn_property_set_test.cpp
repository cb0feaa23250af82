/*
 * Tests XnPropertySet's binary read and write and its map-style calls. read_set reads one set with
 * kMagic, catches any ss_exception, and lists the entries left afterwards in iteration order, so
 * each row checks both the error code and what the set kept. The bytes are a u32 magic, a u32
 * reserved word that must be 0, then records of u32 id, u16 tag and value, ended by the id
 * 0xFFFFFFFF.
 */
#include "foundation/values/xn_property_set.h"
#include "tests/foundation/values/value_test_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace valuetest;

// This only needs to match between writer and reader; the "wrong magic" row uses a different
// value.
constexpr uint32_t kMagic = 0x19642600;

struct ReadOutcome {
    uint32_t code { 0 }; // 0: no exception
    std::vector<std::pair<uint32_t, std::string>> entries; // id and text form, in iteration order
};

// Entries are collected even when read() throws, which is how the tables see the records kept
// before a fault.
ReadOutcome read_set(Bytes const& data, XnPropertySet& set)
{
    ReadOutcome outcome;
    MemoryInputStream stream(data.data(), data.data() + data.size());
    StreamReader reader(stream);
    try {
        set.read(reader, kMagic);
    } catch (ss_exception const& e) {
        outcome.code = e.code();
    }
    for (auto const& [id, value] : set)
        outcome.entries.emplace_back(id, text_of(value));
    return outcome;
}

TEST(XnPropertySet, ReadTable)
{
    using Entries = std::vector<std::pair<uint32_t, std::string>>;
    // Id 5 is read twice and keeps the later 9, and id 3 is listed before 5 although read between
    // them. Code 26 comes with a reserved word of 1, a wrong magic or an unknown tag, and 25 with
    // data that ends early. In every failing row the records read before the fault stay in the
    // set.
    struct Case {
        char const* what;
        Bytes data;
        uint32_t code;
        Entries entries;
    } const cases[] = {
        { "empty set", Data().u32(kMagic).u32(0).u32(0xFFFFFFFF).bytes(), 0, {} },
        { "duplicates: the later record wins, ascending order",
            Data()
                .u32(kMagic)
                .u32(0)
                .u32(5)
                .u16(vt_uint32)
                .u32(1)
                .u32(3)
                .u16(vt_uint8)
                .u8(2)
                .u32(5)
                .u16(vt_uint32)
                .u32(9)
                .u32(0xFFFFFFFF)
                .bytes(),
            0, { { 3, "2" }, { 5, "9" } } },
        { "reserved word 1", Data().u32(kMagic).u32(1).u32(0xFFFFFFFF).bytes(), 26, {} },
        { "wrong magic", Data().u32(0x19701027).u32(0).u32(0xFFFFFFFF).bytes(), 26, {} },
        { "missing end marker, earlier records kept",
            Data().u32(kMagic).u32(0).u32(7).u16(vt_bool).u8(1).bytes(), 25, { { 7, "true" } } },
        { "end marker cut", Data().u32(kMagic).u32(0).u32(7).u16(vt_bool).u8(1).raw({ 0xFF, 0xFF }).bytes(),
            25, { { 7, "true" } } },
        { "record cut in its value",
            Data().u32(kMagic).u32(0).u32(1).u16(vt_int8).u8(1).u32(2).u16(vt_uint32).u16(0).bytes(), 25,
            { { 1, "1" } } },
        { "unknown tag, earlier records kept",
            Data().u32(kMagic).u32(0).u32(1).u16(vt_int8).u8(1).u32(2).u16(30).u32(0xFFFFFFFF).bytes(), 26,
            { { 1, "1" } } },
        { "head cut", Data().u32(kMagic).u16(0).bytes(), 25, {} },
    };
    for (auto const& c : cases) {
        XnPropertySet set;
        ReadOutcome const outcome = read_set(c.data, set);
        EXPECT_EQ(outcome.code, c.code) << c.what;
        EXPECT_EQ(outcome.entries, c.entries) << c.what;
    }
}

TEST(XnPropertySet, ReadAddsToWhatTheSetHolds)
{
    // read() adds to the set instead of replacing it: id 100 survives, and id 5 is overwritten
    // from 1 to 2.
    XnPropertySet set;
    XnValue value;
    value.set_int32(1);
    set.set(100, value);
    set.set(5, value);
    ReadOutcome const outcome
        = read_set(Data().u32(kMagic).u32(0).u32(5).u16(vt_int32).u32(2).u32(0xFFFFFFFF).bytes(), set);
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_EQ(outcome.entries, (std::vector<std::pair<uint32_t, std::string>> { { 5, "2" }, { 100, "1" } }));
}

TEST(XnPropertySet, GetSetEraseAssign)
{
    XnPropertySet set;
    XnValue value;
    value.set_wstring(u"x");
    // set() returns a reference to the stored value. Setting the same id again replaces that
    // value, so the size stays 1.
    XnValue& stored = set.set(9, value);
    EXPECT_EQ(text_of(stored), "x");
    value.set_uint8(3);
    set.set(9, value); // overwrites
    EXPECT_EQ(set.size(), 1u);

    XnValue out;
    ASSERT_TRUE(set.get(9, out));
    EXPECT_EQ(text_of(out), "3");
    // get() of an absent id returns false and clears the out value to vt_empty.
    EXPECT_FALSE(set.get(10, out));
    EXPECT_EQ(out.type(), vt_empty); // cleared when absent

    XnPropertySet other;
    other.set(1, value);
    other.set(2, value);
    // assign() replaces the whole contents, so id 9 is gone; assigning a set to itself keeps its
    // one entry.
    set.assign(other);
    EXPECT_EQ(set.size(), 2u);
    EXPECT_FALSE(set.contains(9));
    set.erase(set.find(1));
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.find(1), set.end());
    set.assign(set);
    EXPECT_EQ(set.size(), 1u);
}

TEST(XnPropertySet, WriteReadRoundTripLeavesOutTheEndMarkerId)
{
    // An entry stored under 0xFFFFFFFF, the end marker's id, does not come back from a write and
    // read, and the read still ends with code 0.
    XnPropertySet set;
    XnValue value;
    value.set_size(640, 480);
    set.set(0x80000009, value);
    value.set_wstring(u"here");
    set.set(0x80000015, value);
    value.set_uint32(1);
    set.set(0xFFFFFFFF, value);

    MemoryOutputStream out;
    StreamWriter writer(out);
    set.write(writer, kMagic);
    XnPropertySet back;
    ReadOutcome const outcome = read_set(Bytes(out.data(), out.data_end()), back);
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_EQ(outcome.entries,
        (std::vector<std::pair<uint32_t, std::string>> {
            { 0x80000009, "(640,480)" }, { 0x80000015, "here" } }));
}

} // namespace
