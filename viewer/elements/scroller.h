#pragma once

#include "foundation/strings/cn_string.h"
#include "platform/com/hresult.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// What the scroller needs of the view it drives. The viewer control implements it; z is in
// zoom units, 256 x log2 of the magnification (window pixels per pixel of level 0).
class IScrollerView {
public:
    // The view's centre (image pixels) and zoom; false while no image is ready.
    virtual bool GetViewState(double& x, double& y, double& z) = 0;
    // A scale (window pixels per image pixel) as zoom units, clamped to the view's limits;
    // false while no image is ready.
    virtual bool ToZoomUnits(double scale, double& z) = 0;
    // Moves and zooms the view; false while no image is ready.
    virtual bool SetViewState(double x, double y, double z) = 0;

protected:
    ~IScrollerView() = default;
};

// Scripted view animations: a list of timed moves ("to") and pauses ("wait") that glide the
// view's centre and zoom from one position to the next. Statements come one at a time through
// Parse(); Step() advances a playing script and is called by the control's 20 ms timer. UI
// thread only.
//
// Statements (keyword, then fields separated by ","):
//   clear              empties the list and stops playing
//   to x,y,scale,t     a move; any field may be "*" (kept as it is)
//   wait t             a pause of t (> 0)
//   stop               stops playing (the view stays where it is)
//   play [strong|loop|time]
class CScroller {
public:
    using HRESULT = platform::com::HRESULT;
    using Clock = std::function<double()>;

    // One entry of the list.
    struct Command {
        double x { 0 };
        double y { 0 };
        double z { 0 };
        double t { 0 };
        std::uint32_t mask { 0 }; // bit 0 x, bit 1 y, bit 2 zoom: unchanged
    };
    static constexpr std::uint32_t kKeepX = 1;
    static constexpr std::uint32_t kKeepY = 2;
    static constexpr std::uint32_t kKeepZoom = 4;

    // `view` outlives the scroller. `clock` answers seconds (the foundation's clock by default).
    explicit CScroller(IScrollerView& view, Clock clock = {});
    CScroller(CScroller const&) = delete;
    CScroller& operator=(CScroller const&) = delete;

    // Fills the keyword map (again); S_OK.
    HRESULT BuildKeywordMap();

    // Runs one statement. E_FAIL while busy; otherwise S_OK, with `reply` set to
    // "#unknown scroller command:[kw]", "#invalid arg", "#no action" or "#not ready" when the
    // statement did nothing, and left empty when it did what it says.
    HRESULT Parse(CnString const& statement, CnString& reply);

    // Advances the animation by the clock (or by one step in strong mode); answers whether the
    // script still plays.
    bool Step();

    // Stops playing; the list stays.
    void Stop();
    bool IsPlaying() const { return m_playing; }
    // Playing in step mode (the control then runs the steps itself, blocking).
    bool IsStrong() const { return m_strong; }
    bool IsLooping() const { return m_loop; }

    void SetBusy(bool busy) { m_busy = busy; }
    bool IsBusy() const { return m_busy; }

    std::vector<Command> const& Commands() const { return m_commands; }
    // Seconds of the current segment (time mode), or its steps left (strong mode).
    double SegmentDuration() const { return m_duration; }
    std::int32_t RemainingSteps() const { return m_steps; }

private:
    using Handler = void (CScroller::*)(std::vector<CnString> const& fields, CnString& reply);

    void OnClear(std::vector<CnString> const& fields, CnString& reply);
    void OnTo(std::vector<CnString> const& fields, CnString& reply);
    void OnWait(std::vector<CnString> const& fields, CnString& reply);
    void OnStop(std::vector<CnString> const& fields, CnString& reply);
    void OnPlay(std::vector<CnString> const& fields, CnString& reply);

    void BeginSegment();
    double Now() const;

    struct Point3 {
        double x { 0 };
        double y { 0 };
        double z { 0 };
    };

    IScrollerView& m_view;
    Clock m_clock;
    bool m_playing { false };
    bool m_loop { false };
    bool m_strong { false };
    bool m_time { false };
    bool m_busy { false };
    std::vector<Command> m_commands;
    std::size_t m_index { 0 };
    Point3 m_start;
    Point3 m_target;
    Point3 m_delta;
    double m_duration { 0 };
    double m_start_time { 0 };
    std::int32_t m_steps { 0 };
    std::map<std::string, Handler> m_keywords;
};
