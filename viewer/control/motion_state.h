#pragma once

// Whether the view is at rest: while it moves, and for 300 ms after the last change, paints go
// straight to the window instead of through the off-screen view bitmap. UI thread only.
class CMotionState {
public:
    // Clears every flag and the time stamp.
    void Reset();
    // Stamps the current time (milliseconds of the foundation clock).
    void Touch();
    void Touch(double now_ms);
    void BeginMove();
    void EndMove();

    // True when forced; false when never stamped or moving; otherwise true only when more than
    // 300 ms have passed since the stamp.
    bool IsSettled() const;
    bool IsSettled(double now_ms) const;

    bool IsMoving() const { return m_moving; }
    bool IsDirectPaint() const { return m_direct_paint; }
    void SetDirectPaint(bool on) { m_direct_paint = on; }
    bool IsForced() const { return m_forced; }
    void SetForced(bool on) { m_forced = on; }

    static constexpr double kSettleMs = 300.0;

private:
    bool m_forced { false };
    bool m_moving { false };
    bool m_direct_paint { false };
    bool m_started { false };
    double m_time_ms { 0.0 };
};
