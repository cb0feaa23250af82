#pragma once

#include <functional>
#include <sys/types.h>

namespace krbtest {

// Keeps something open in another process while a test tries its own opens: `body` runs in a
// forked child, opens what it wants and calls the `hold` it is given with whether that worked;
// `hold` returns when the test releases the child, which then ends without running
// destructors. The child starts with none of the parent's file descriptors (so none of its
// opens). Construct it from a single-threaded test.
class ChildHold {
public:
    using Hold = std::function<void(bool opened)>;
    explicit ChildHold(std::function<void(Hold const& hold)> const& body);
    ~ChildHold();
    ChildHold(ChildHold const&) = delete;
    ChildHold& operator=(ChildHold const&) = delete;

    // What the child reported; false when it died or never called `hold`.
    bool opened() const { return m_opened; }
    // Lets the child end and waits for it; what it held is closed afterwards.
    void release();

private:
    pid_t m_pid { -1 };
    int m_release { -1 }; // closing it releases the child
    bool m_opened { false };
};

} // namespace krbtest
