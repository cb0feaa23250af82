/*
 * CMotionState stamps each view change on the foundation millisecond clock and keeps moving and
 * forced flags. IsSettled reports rest once no move is open and more than kSettleMs have passed;
 * BeginMove and EndMove both stamp.
 */
#include "viewer/control/motion_state.h"

#include "foundation/system/system_info.h"

void CMotionState::Reset()
{
    *this = CMotionState();
}

void CMotionState::Touch()
{
    Touch(clock_milliseconds());
}

void CMotionState::Touch(double now_ms)
{
    m_time_ms = now_ms;
    m_started = true;
}

void CMotionState::BeginMove()
{
    Touch();
    m_moving = true;
}

void CMotionState::EndMove()
{
    Touch();
    m_moving = false;
}

bool CMotionState::IsSettled() const
{
    return IsSettled(clock_milliseconds());
}

bool CMotionState::IsSettled(double now_ms) const
{
    if (m_forced) return true;
    if (!m_started || m_moving) return false;
    // Strict: stamped at 1000, the view is unsettled at 1300 and settled at 1300.5.
    return now_ms - m_time_ms > kSettleMs;
}
