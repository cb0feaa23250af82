/*
 * Builds per-axis resampling tables. allocate() lays out one zeroed float block split into equal
 * rows and points each Contribution at its row; the two builders then fill each row with
 * area-average or filter weights and normalise it. Every build starts from a fresh allocation, so
 * the table always has exactly n_dst entries from the last build.
 */
#include "foundation/imaging/contribution_table.h"

#include "foundation/imaging/sip_exception.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace sip {

namespace {

// Divides each weight by the row's sum so the weights add up to 1. Filtered rows are normalised
// only for a positive sum, so a row whose kernel values sum to zero or less keeps its raw weights;
// area rows need only a non-zero sum.
void normalise(Contribution const& e, int32_t count, bool only_positive)
{
    double sum = 0;
    for (int32_t k = 0; k < count; ++k)
        sum += e.weights[k];
    if (only_positive ? sum > 0 : sum != 0)
        for (int32_t k = 0; k < count; ++k)
            e.weights[k] = float(e.weights[k] / sum);
}

} // namespace

ContributionTable::~ContributionTable() = default;

void ContributionTable::clear()
{
    m_weights.reset();
    m_table.reset();
    m_contributors = 0;
    m_entries = 0;
}

void ContributionTable::allocate(int32_t entries, int32_t contributors)
{
    // Clearing first means a throw leaves an empty table rather than part of the old one.
    clear();
    if (entries <= 0 || contributors <= 0) throw SipException(SipException::kInvalidSize);
    size_t const count = size_t(entries) * size_t(contributors);
    try {
        // The trailing () zero-initialises both arrays, which gives each row its zero tail.
        m_weights.reset(new float[count]());
        m_table.reset(new Contribution[size_t(entries)]());
    } catch (std::bad_alloc const&) {
        clear();
        throw SipException(SipException::kOutOfMemory);
    }
    m_entries = entries;
    m_contributors = contributors;
    for (int32_t i = 0; i < entries; ++i)
        m_table[size_t(i)] = Contribution { m_weights.get() + size_t(i) * size_t(contributors), 0, 0 };
}

void ContributionTable::build_area(int32_t n_dst, int32_t n_src)
{
    if (n_dst <= 0 || n_src <= 0) throw SipException(SipException::kInvalidSize);
    double const scale = double(n_dst) / double(n_src);
    if (scale >= 1) throw SipException(SipException::kInvalidSize);
    double const inv = 1 / scale;
    // Reducing 10 source pixels to 4 gives inv 2.5, so each row holds 3 weights.
    int32_t const contributors = int32_t(std::ceil(inv));
    allocate(n_dst, contributors);
    for (int32_t i = 0; i < n_dst; ++i) {
        Contribution& e = m_table[size_t(i)];
        double const start = i * inv;
        int32_t const first = int32_t(std::floor(start));
        int32_t last = std::min(int32_t(std::ceil(start + inv)) - 1, n_src - 1);
        // Keeps the span within the row's contributors floats when rounding widens it by one.
        if (last - first >= contributors) --last;
        e.first = first;
        e.last = last;
        // The first source pixel counts only from start on. Row 1 of 10 to 4 has start 2.5, so w0
        // is 0.5, followed by 1 and 1 for pixels 3 and 4; these normalise to 0.2, 0.4 and 0.4.
        double const w0 = 1 - (start - std::floor(start));
        e.weights[0] = float(w0);
        double remaining = inv - w0;
        for (int32_t j = first + 1; j <= last; ++j) {
            double const w = std::min(1.0, remaining);
            e.weights[j - first] = float(w);
            remaining -= w;
        }
        normalise(e, last - first + 1, false);
    }
}

void ContributionTable::build_filtered(int32_t n_dst, int32_t n_src, Filter const& filter)
{
    if (n_dst <= 0 || n_src <= 0) throw SipException(SipException::kInvalidSize);
    double const scale = double(n_dst) / double(n_src);
    double r = filter.support();
    double m = 1;
    double offset = -0.5;
    // Reducing widens the support by 1/scale and compresses the kernel by scale. Enlarging keeps
    // the kernel and samples it half a pixel off.
    if (scale < 1) {
        r = r / scale;
        m = scale;
        offset = 0;
    }
    // A reduction by a huge factor widens the support past any table that could be held.
    if (!(std::ceil(r) <= double(INT32_MAX / 2 - 1))) throw SipException(SipException::kOutOfMemory);
    int32_t const contributors = 2 * int32_t(std::ceil(r)) + 1;
    allocate(n_dst, contributors);
    for (int32_t i = 0; i < n_dst; ++i) {
        Contribution& e = m_table[size_t(i)];
        // Example: support 1 at scale 0.5 gives r 2 and 5 contributors. Row 3 centres at c = 6 and
        // covers pixels 4 to 8 with weights filter((6 - j) x 0.5) x 0.5.
        double const c = i / scale;
        int32_t const first = std::max(int32_t(std::floor(c - r)), 0);
        int32_t last = std::min(int32_t(std::ceil(c + r)), n_src - 1);
        if (last - first + 1 > contributors) --last;
        e.first = first;
        e.last = last;
        for (int32_t j = first; j <= last; ++j)
            e.weights[j - first] = float(filter.weight(float((c + offset - j) * m)) * m);
        normalise(e, last - first + 1, true);
    }
}

} // namespace sip
