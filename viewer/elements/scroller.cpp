/*
 * Turns text statements into a list of timed commands and plays that list back by driving an
 * IScrollerView. Parse splits a statement into a keyword and comma-separated fields and dispatches
 * through the keyword map to an On handler; "to" and "wait" append Commands, and "play" reads the
 * view's current state and begins the first segment. BeginSegment works out each segment's start,
 * target and per-second or per-step delta, and Step, called repeatedly, either interpolates by
 * elapsed clock time or walks a fixed count of steps, then begins the next segment. m_target
 * carries over from segment to segment, so a kept field inherits the previous segment's target.
 */
#include "viewer/elements/scroller.h"

#include "foundation/strings/text_conversions.h"
#include "foundation/system/system_info.h"

#include <charconv>
#include <cmath>
#include <cstring>

using platform::com::E_FAIL;
using platform::com::S_OK;

namespace {

// Whitespace stripped from the whole statement and from each field.
constexpr char kTrim[] = " \t\n\r";
// 1600 image pixels per second; one second per doubling of magnification (256 zoom units).
constexpr double kSecondsPerPixel = 0.000625;
// 1/256 s per zoom unit. In the default mode this base time is multiplied by the command's t, so t
// scales the glide rather than giving seconds.
constexpr double kSecondsPerZoomUnit = 0.00390625;
// Strong mode runs t x rate steps: 50 per unit of t when the segment changes zoom, 75 otherwise,
// so t = 2 with a zoom change gives 100 steps.
constexpr double kStepsPerSecondZoom = 50.0;
constexpr double kStepsPerSecondMove = 75.0;

// A whole field as a finite decimal number, in the C locale whatever the process's.
bool parse_number(CnString const& field, double& out)
{
    // std::from_chars accepts no leading '+', so one is skipped here; a lone "+" then fails as
    // empty.
    char const* begin = field.c_str();
    char const* const end = begin + field.length();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    double value = 0;
    auto const [ptr, ec] = std::from_chars(begin, end, value);
    // ptr != end rejects trailing text such as "1.5px", and isfinite rejects the "inf" and "nan"
    // that from_chars would accept.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Only the first three fields of "to" may be "*".
bool is_star(CnString const& field)
{
    return field == "*";
}

} // namespace

CScroller::CScroller(IScrollerView& view, Clock clock)
    : m_view(view)
    , m_clock(std::move(clock))
{
    // An empty clock is allowed; Now falls back to the foundation clock.
    BuildKeywordMap();
}

CScroller::HRESULT CScroller::BuildKeywordMap()
{
    // Clearing first leaves exactly these five keywords after every call.
    m_keywords.clear();
    m_keywords["clear"] = &CScroller::OnClear;
    m_keywords["to"] = &CScroller::OnTo;
    m_keywords["wait"] = &CScroller::OnWait;
    m_keywords["stop"] = &CScroller::OnStop;
    m_keywords["play"] = &CScroller::OnPlay;
    return S_OK;
}

double CScroller::Now() const
{
    return m_clock ? m_clock() : clock_seconds();
}

CScroller::HRESULT CScroller::Parse(CnString const& statement, CnString& reply)
{
    // While busy nothing is parsed and reply is left untouched.
    if (m_busy) return E_FAIL;
    CnString text = statement;
    text.trim(kTrim);
    CnString rest;
    CnString keyword = split_first_of(text, " \t", rest);
    std::vector<CnString> fields;
    rest.trim(kTrim);
    // An empty rest yields no fields, so a bare "play" passes an empty vector; the loop ends only
    // at the piece with no comma after it.
    for (int from = 0; !rest.is_empty();) {
        int const comma = rest.find(',', from);
        CnString field = rest.substr(from, comma);
        field.trim(kTrim);
        fields.push_back(field);
        if (comma < 0) break;
        from = comma + 1;
    }
    // The lookup is exact and case-sensitive.
    auto const it = m_keywords.find(std::string(keyword.c_str(), std::size_t(keyword.length())));
    if (it == m_keywords.end()) {
        // An unknown keyword still answers S_OK; only the reply tells it apart.
        reply = CnString("#unknown scroller command:[") + keyword + "]";
        return S_OK;
    }
    (this->*(it->second))(fields, reply);
    return S_OK;
}

void CScroller::OnClear(std::vector<CnString> const&, CnString&)
{
    // Playing on would run past the end of the emptied list; the control's own moves
    // ("clear", "to", "play") also need the next "play" to start afresh.
    m_commands.clear();
    m_index = 0;
    Stop();
}

void CScroller::OnTo(std::vector<CnString> const& fields, CnString& reply)
{
    // Any other field count returns with nothing added and no reply.
    if (fields.size() != 4) return;
    Command cmd;
    double values[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        // Bit i matches kKeepX, kKeepY and kKeepZoom. A "*" as the time fails parse_number and so
        // gives "#invalid arg".
        if (i < 3 && is_star(fields[i])) {
            cmd.mask |= 1u << i;
            continue;
        }
        // The first bad field aborts the whole command; nothing is appended.
        if (!parse_number(fields[i], values[i])) {
            reply = "#invalid arg";
            return;
        }
    }
    cmd.x = values[0];
    cmd.y = values[1];
    cmd.t = values[3];
    if (!(cmd.mask & kKeepZoom)) {
        double z = 0;
        // The scale is converted only when zoom is not kept, so "*" for the scale works even while
        // the view is not ready.
        if (!m_view.ToZoomUnits(values[2], z) || !std::isfinite(z)) {
            reply = "#not ready";
            return;
        }
        cmd.z = z;
    }
    // A field equal to the last command's own set value stays as it is; a field that the last
    // command kept (a "*" or a pause) holds no value to compare with.
    if (!m_commands.empty()) {
        // Example: after "to 100,50,2,1", the move "to 100,80,2,1" keeps x and zoom and sets only
        // y.
        Command const& last = m_commands.back();
        double const mine[3] = { cmd.x, cmd.y, cmd.z };
        double const theirs[3] = { last.x, last.y, last.z };
        for (std::size_t i = 0; i < 3; ++i) {
            std::uint32_t const bit = 1u << i;
            if (!(cmd.mask & bit) && !(last.mask & bit) && mine[i] == theirs[i]) cmd.mask |= bit;
        }
    }
    m_commands.push_back(cmd);
}

void CScroller::OnWait(std::vector<CnString> const& fields, CnString& reply)
{
    double t = 0;
    if (fields.size() != 1 || !parse_number(fields[0], t) || !(t > 0)) {
        reply = "#invalid arg";
        return;
    }
    // A pause keeps all three fields, so its segment has no distance; BeginSegment then gives it t
    // seconds in the default mode, or t x 75 steps in strong mode.
    m_commands.push_back({ 0, 0, 0, t, kKeepX | kKeepY | kKeepZoom });
}

void CScroller::OnStop(std::vector<CnString> const&, CnString&)
{
    // The list and m_index stay as they are.
    Stop();
}

void CScroller::Stop()
{
    // m_time is not reset here; OnPlay resets it at the next start.
    m_playing = false;
    m_loop = false;
    m_strong = false;
}

void CScroller::OnPlay(std::vector<CnString> const& fields, CnString& reply)
{
    // "play" while already playing is ignored, with no reply.
    if (m_playing) return;
    m_loop = m_strong = m_time = false;
    if (m_commands.empty()) {
        reply = "#no action";
        return;
    }
    // Only the first field is read, case-insensitively; an unknown option plays in the default
    // mode.
    if (!fields.empty()) {
        CnString option = fields[0];
        option.to_lower();
        if (option == "strong")
            m_strong = true;
        else if (option == "loop")
            m_loop = true;
        else if (option == "time")
            m_time = true;
    }
    Point3 now;
    // The view's current state becomes the first segment's start through m_target.
    if (!m_view.GetViewState(now.x, now.y, now.z)) {
        reply = "#not ready";
        return;
    }
    m_target = now;
    m_index = 0;
    m_playing = true;
    BeginSegment();
}

void CScroller::BeginSegment()
{
    // Past the last command, loop mode wraps to the first; otherwise playing ends here.
    if (m_index >= m_commands.size()) {
        if (m_loop && !m_commands.empty()) {
            m_index = 0;
        } else {
            m_playing = false;
            return;
        }
    }
    Command const& cmd = m_commands[m_index];
    // A segment starts at the previous target, which the previous segment's last Step put on the
    // view.
    m_start = m_target;
    if (!(cmd.mask & kKeepX)) m_target.x = cmd.x;
    if (!(cmd.mask & kKeepY)) m_target.y = cmd.y;
    if (!(cmd.mask & kKeepZoom)) m_target.z = cmd.z;
    double const dx = m_target.x - m_start.x;
    double const dy = m_target.y - m_start.y;
    double const dz = m_target.z - m_start.z;
    // A distance too large for a double cannot be walked: the segment jumps to its target.
    bool const jump = !std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz);
    // Duration 0 with one step ends the segment at the next Step in either mode.
    if (jump) {
        m_duration = 0;
        m_steps = 1;
        m_delta = {};
        m_start_time = Now();
    } else if (!m_strong) {
        double const d = std::hypot(dx, dy);
        // Example: dx = 300 and dy = 400 give d = 500, a base of 0.3125 s, and with t = 2 a
        // duration of 0.625 s; a pure zoom of 256 units with t = 1 lasts 1 s.
        double const base = d != 0 ? d * kSecondsPerPixel : std::fabs(dz) * kSecondsPerZoomUnit;
        m_duration = base * cmd.t;
        // A segment with no distance and no zoom change, such as a pause, lasts t seconds; with t
        // = 0 as well it stays 0 and is a jump.
        if (m_duration == 0) m_duration = cmd.t;
        // In time mode t is the segment's length in seconds whatever the distance.
        if (m_time) m_duration = cmd.t;
        if (!std::isfinite(m_duration)) m_duration = 0;
        // The delta is per second, multiplied by the elapsed time in Step.
        if (m_duration != 0) m_delta = { dx / m_duration, dy / m_duration, dz / m_duration };
        // A segment too short for its distance is a jump as well.
        if (m_duration == 0 || !std::isfinite(m_delta.x) || !std::isfinite(m_delta.y)
            || !std::isfinite(m_delta.z)) {
            m_duration = 0;
            m_delta = {};
        }
        m_start_time = Now();
    } else {
        double const rate = dz != 0 ? kStepsPerSecondZoom : kStepsPerSecondMove;
        // At least one step, even for a t of zero or less.
        m_steps = std::max(clamp_to_int32(cmd.t * rate), 1);
        m_delta = { dx / m_steps, dy / m_steps, dz / m_steps };
    }
    // m_index now names the command after the running segment.
    ++m_index;
}

bool CScroller::Step()
{
    // When not playing the view is left alone.
    if (!m_playing) return false;
    if (!m_strong) {
        double const elapsed = Now() - m_start_time;
        if (elapsed >= m_duration) {
            // The segment ends exactly on its target, then the next segment starts timing in the
            // same call.
            m_view.SetViewState(m_target.x, m_target.y, m_target.z);
            BeginSegment();
        } else {
            m_view.SetViewState(m_start.x + elapsed * m_delta.x, m_start.y + elapsed * m_delta.y,
                m_start.z + elapsed * m_delta.z);
        }
    } else {
        // The last step sets the target itself rather than the sum of deltas.
        if (--m_steps <= 0) {
            m_view.SetViewState(m_target.x, m_target.y, m_target.z);
            BeginSegment();
        } else {
            // In strong mode m_start serves as the running position.
            m_start.x += m_delta.x;
            m_start.y += m_delta.y;
            m_start.z += m_delta.z;
            m_view.SetViewState(m_start.x, m_start.y, m_start.z);
        }
    }
    // False once BeginSegment has run past the end without looping.
    return m_playing;
}
