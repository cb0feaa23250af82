#pragma once

namespace sip {

// A resampling filter as the contribution tables see it: a support radius and a kernel. The
// resampler's kernels derive from it.
class Filter {
public:
    explicit Filter(float support)
        : m_support(support)
    { }
    virtual ~Filter() = default;

    float support() const { return m_support; }
    // The kernel's value at x (not normalised).
    virtual double weight(float x) const = 0;

protected:
    float m_support;
};

} // namespace sip
