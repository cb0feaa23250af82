#pragma once

#include "foundation/imaging/sip_filter.h"

#include <cstdint>
#include <memory>

namespace sip {

// One destination pixel's share of the source: the weights of source pixels first..last, in
// order, stored from `weights` on (the row has contributors() floats; the rest are 0).
struct Contribution {
    float* weights { nullptr };
    int32_t first { 0 };
    int32_t last { 0 };
};

// For each destination pixel of one axis, which source pixels contribute and with what weight.
// Built once per scale and read by the resampler's loops. One thread at a time.
class ContributionTable {
public:
    ContributionTable() = default;
    virtual ~ContributionTable();
    ContributionTable(ContributionTable const&) = delete;
    ContributionTable& operator=(ContributionTable const&) = delete;

    void clear();
    // Clears, then makes `entries` rows of `contributors` zero weights with zero indices.
    // Throws SipException 1 when either count is 0 (or negative), 2 when memory runs out.
    void allocate(int32_t entries, int32_t contributors);
    // Area-average weights for reducing n_src pixels to n_dst. Throws 1 for a zero count or a
    // scale n_dst / n_src of 1 or more.
    void build_area(int32_t n_dst, int32_t n_src);
    // Weights from `filter` for any scale. Throws 1 for a zero count.
    void build_filtered(int32_t n_dst, int32_t n_src, Filter const& filter);

    int32_t entries() const { return m_entries; }
    int32_t contributors() const { return m_contributors; }
    // Requires: 0 <= i < entries().
    Contribution const& entry(int32_t i) const { return m_table[size_t(i)]; }
    Contribution const* table() const { return m_table.get(); }

private:
    std::unique_ptr<float[]> m_weights;
    int32_t m_contributors { 0 };
    int32_t m_entries { 0 };
    std::unique_ptr<Contribution[]> m_table;
};

} // namespace sip
