/*
 * Tests how ContributionTable computes, for each destination pixel of a resample, the range of
 * source pixels it draws on and their normalised weights. build_area handles reductions, weighting
 * each source pixel by how much of it the destination pixel's footprint covers. build_filtered
 * samples a sip::Filter kernel instead, widening its support by the reduction factor when
 * shrinking and centring destinations half a pixel back when enlarging. Bad sizes and supports too
 * wide for an entry surface as SipException codes, read through code_of.
 */
#include "foundation/imaging/contribution_table.h"
#include "foundation/imaging/sip_exception.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// r - |x| inside the support.
class Triangle : public sip::Filter {
public:
    // Weight falls linearly from r at the centre to zero at ±r and stays zero beyond; the values
    // are not normalised, so the table must scale them.
    explicit Triangle(float r)
        : Filter(r)
    { }
    double weight(float x) const override
    {
        return std::fabs(x) < m_support ? m_support - std::fabs(x) : 0.0;
    }
};

class Constant : public sip::Filter {
public:
    // A support of zero with a weight of one at every distance.
    Constant()
        : Filter(0)
    { }
    double weight(float) const override { return 1; }
};

// Runs the call and returns the SipException code it throws, or 0 if it returns normally; other
// exceptions pass through.
int32_t code_of(auto&& call)
{
    try {
        call();
    } catch (sip::SipException const& e) {
        return e.code();
    }
    return 0;
}

std::vector<float> weights(sip::ContributionTable const& t, int i)
{
    auto const& e = t.entry(i);
    // An entry's weights cover first..last inclusive, so last − first + 1 floats.
    return std::vector<float>(e.weights, e.weights + (e.last - e.first + 1));
}

double sum(std::vector<float> const& w)
{
    double s = 0;
    for (float v : w)
        s += v;
    return s;
}

} // namespace

TEST(ContributionTable, AreaTableFor100To30)
{
    sip::ContributionTable t;
    // 100 sources onto 30: each destination covers 10/3 source pixels, so at most ceil(10/3) = 4
    // sources contribute.
    t.build_area(30, 100);
    EXPECT_EQ(t.contributors(), 4);
    EXPECT_EQ(t.entries(), 30);
    EXPECT_EQ(t.entry(0).first, 0);
    EXPECT_EQ(t.entry(0).last, 3);
    auto const w = weights(t, 0);
    ASSERT_EQ(w.size(), 4u);
    // Proportional to 1, 1, 1, 1/3.
    EXPECT_NEAR(w[0], 0.3, 1e-6);
    EXPECT_NEAR(w[1], 0.3, 1e-6);
    EXPECT_NEAR(w[2], 0.3, 1e-6);
    EXPECT_NEAR(w[3], 0.1, 1e-6);
    // Destination 1 starts a third into source 3.
    EXPECT_EQ(t.entry(1).first, 3);
    // Destination 1 spans sources 10/3 to 20/3; source 3 is covered for 2/3 of its width, giving
    // (2/3)/(10/3) = 0.2.
    EXPECT_NEAR(weights(t, 1)[0], (2.0 / 3) / (10.0 / 3), 1e-6);
    // The last destination ends exactly on the last source, 99.
    EXPECT_EQ(t.entry(29).last, 99);
}

TEST(ContributionTable, AreaTablesRefuseScalesOfOneOrMore)
{
    sip::ContributionTable t;
    // Equal or larger destinations, that is scales of 1 or more, and zero sizes are refused.
    EXPECT_EQ(code_of([&] { t.build_area(10, 10); }), sip::SipException::kInvalidSize);
    EXPECT_EQ(code_of([&] { t.build_area(20, 10); }), sip::SipException::kInvalidSize);
    EXPECT_EQ(code_of([&] { t.build_area(0, 10); }), sip::SipException::kInvalidSize);
    EXPECT_EQ(code_of([&] { t.allocate(0, 3); }), sip::SipException::kInvalidSize);
    EXPECT_EQ(code_of([&] { t.allocate(3, 0); }), sip::SipException::kInvalidSize);
}

TEST(ContributionTable, FilteredEnlargementUsesTheHalfPixelOffset)
{
    sip::ContributionTable t;
    Triangle const filter(1);
    t.build_filtered(20, 10, filter);
    // Enlarging keeps the kernel's support of 1, giving 2 × 1 + 1 = 3 contributors.
    EXPECT_EQ(t.contributors(), 3);
    // Destination 1 sits on source 0.5 - 0.5 = 0: all weight on source 0.
    EXPECT_EQ(t.entry(1).first, 0);
    auto const w1 = weights(t, 1);
    // Destination i centres on i / 2 − 0.5; at distance 0 the triangle of radius 1 weighs 1, and
    // source 1 at distance 1 weighs 0.
    EXPECT_FLOAT_EQ(w1[0], 1.0f);
    EXPECT_FLOAT_EQ(w1[1], 0.0f);
    // Destination 2 sits half-way between sources 0 and 1.
    auto const w2 = weights(t, 2);
    EXPECT_EQ(t.entry(2).first, 0);
    EXPECT_FLOAT_EQ(w2[0], 0.5f);
    EXPECT_FLOAT_EQ(w2[1], 0.5f);
    // The last destination's range is clamped to the last source.
    EXPECT_EQ(t.entry(19).last, 9);
}

TEST(ContributionTable, FilteredReductionWidensTheSupport)
{
    sip::ContributionTable t;
    Triangle const filter(1);
    t.build_filtered(10, 20, filter);
    EXPECT_EQ(t.contributors(), 5); // r = 1 / 0.5 = 2
    // Destination 3 centres on source 6 (no offset): sources 4..8 weigh 0, 1/4, 1/2, 1/4, 0.
    EXPECT_EQ(t.entry(3).first, 4);
    EXPECT_EQ(t.entry(3).last, 8);
    auto const w = weights(t, 3);
    EXPECT_FLOAT_EQ(w[0], 0.0f); // k(2 x 0.5) = 0
    // Distances 2, 1, 0, 1, 2 scaled by 0.5 give raw weights 0, 0.5, 1, 0.5, 0, summing to 2;
    // normalising halves them.
    EXPECT_FLOAT_EQ(w[1], 0.25f);
    EXPECT_FLOAT_EQ(w[2], 0.5f);
    EXPECT_FLOAT_EQ(w[3], 0.25f);
}

TEST(ContributionTable, EveryEntryIsNormalisedAndInsideTheSource)
{
    struct Case {
        int dst, src;
    };
    Triangle const triangle(2);
    Constant const nearest;
    for (Case c : { Case { 30, 100 }, Case { 7, 9 }, Case { 1, 5 }, Case { 5, 3 }, Case { 256, 100 },
             Case { 3, 1000 } }) {
        sip::ContributionTable area;
        sip::ContributionTable filtered;
        sip::ContributionTable constant;
        // The area table only for reductions, since build_area refuses the rest.
        if (c.dst < c.src) area.build_area(c.dst, c.src);
        filtered.build_filtered(c.dst, c.src, triangle);
        constant.build_filtered(c.dst, c.src, nearest);
        for (auto const* t : { &area, &filtered, &constant }) {
            for (int i = 0; i < t->entries(); ++i) {
                auto const& e = t->entry(i);
                ASSERT_GE(e.first, 0);
                ASSERT_LE(e.last, c.src - 1);
                // No entry spans more sources than the table's contributor count.
                ASSERT_LE(e.last - e.first + 1, t->contributors());
                // Normalisation must also hold where ranges are clamped at the borders, as in 1 of
                // 5 or 3 of 1000.
                EXPECT_NEAR(sum(weights(*t, i)), 1.0, 1e-5) << c.dst << "/" << c.src << " entry " << i;
            }
        }
    }
}

TEST(ContributionTable, FilteredTablesRefuseZeroCounts)
{
    // A zero source count would give entries with no source pixel at all.
    sip::ContributionTable t;
    Triangle const filter(1);
    EXPECT_EQ(code_of([&] { t.build_filtered(10, 0, filter); }), sip::SipException::kInvalidSize);
    EXPECT_EQ(code_of([&] { t.build_filtered(0, 10, filter); }), sip::SipException::kInvalidSize);
    t.build_filtered(4, 2, filter);
    // clear empties a table that was built.
    t.clear();
    EXPECT_EQ(t.entries(), 0);
}

TEST(ContributionTable, ReductionsTooWideForAnyTableRunOutOfMemory)
{
    // 2^30 source pixels onto one: the support grows past what an entry's count can hold.
    sip::ContributionTable t;
    Triangle const filter(2);
    // Both failures leave the table with no entries.
    EXPECT_EQ(code_of([&] { t.build_filtered(1, 1 << 30, filter); }), sip::SipException::kOutOfMemory);
    EXPECT_EQ(code_of([&] { t.build_filtered(1, INT32_MAX, filter); }), sip::SipException::kOutOfMemory);
    EXPECT_EQ(t.entries(), 0);
}
