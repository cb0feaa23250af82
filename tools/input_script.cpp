/*
 * Turns the text of an input script into a list of actions and plays them. parse_input_script cuts
 * the text into lines, drops a trailing carriage return and everything from '#', splits the rest
 * into words and hands each non-empty line to a LineParser. The LineParser checks the words and
 * appends InputSteps or ScrollModeChanges to the shared InputScript. Parsing stops at the first
 * bad line, or once the action count passes kMaxScriptActions. play_input_script turns each
 * scroll-mode change into a step that sets a control property, then runs ui::InputPlayback from
 * the message loop until it is done or the limit passes.
 */
#include "tools/input_script.h"

#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "viewer/site/viewer_dispids.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace krb {

namespace {

namespace ui = platform::ui;
using ui::InputStep;

// Bounds for X and Y, the range of a signed 16-bit value; point_at's message spells the same
// numbers, so both change together.
constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;
// Moves a drag makes when STEPS is left out, and the largest STEPS accepted.
constexpr int kDefaultDragSteps = 10;
constexpr int kMaxDragSteps = 1000;
constexpr int kMaxWaitMs = 60000;

// The three mouse messages of one button: press, release and double click.
struct Button {
    ui::UINT down, up, dblclk;
};

// Gives 0, 1 or 2; the same numbers index button_messages and, for 0 and 1,
// ScrollModeChange::button.
std::optional<int> button_index(std::string_view word)
{
    if (word == "left") return 0;
    if (word == "right") return 1;
    if (word == "middle") return 2;
    return std::nullopt;
}

// Any index other than 1 or 2 gives the left button's messages, which is where 0 from button_index
// lands.
Button button_messages(int index)
{
    switch (index) {
    case 1:
        return { ui::WM_RBUTTONDOWN, ui::WM_RBUTTONUP, ui::WM_RBUTTONDBLCLK };
    case 2:
        return { ui::WM_MBUTTONDOWN, ui::WM_MBUTTONUP, ui::WM_MBUTTONDBLCLK };
    default:
        return { ui::WM_LBUTTONDOWN, ui::WM_LBUTTONUP, ui::WM_LBUTTONDBLCLK };
    }
}

// Succeeds only when the whole text is one decimal integer within low..high inclusive: from_chars
// must stop at the text's end, so "12x", " 12" and "" fail, and a value too large for int reports
// an error code.
std::optional<int> parse_int(std::string_view text, int low, int high)
{
    int value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Named keys come first, then a single letter as its uppercase character code ("a" gives 'A'),
// then a single digit as its own character code, so "5" gives 53 while "05" reaches parse_int and
// gives 5.
std::optional<int> key_code(std::string_view word)
{
    struct Named {
        std::string_view name;
        int code;
    };
    static constexpr Named kNames[] = { { "escape", 0x1B }, { "enter", 0x0D }, { "tab", 0x09 },
        { "space", 0x20 }, { "left", 0x25 }, { "up", 0x26 }, { "right", 0x27 }, { "down", 0x28 } };
    for (auto const& n : kNames)
        if (word == n.name) return n.code;
    if (word.size() == 1) {
        unsigned char const c = static_cast<unsigned char>(word[0]);
        if (std::isalpha(c)) return std::toupper(c);
        if (std::isdigit(c)) return int(c);
    }
    return parse_int(word, 1, 254);
}

// One line's words, split at blanks and tabs.
std::vector<std::string_view> split_words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        // Runs of blanks and tabs are skipped, so leading, trailing or repeated separators make no
        // empty words; other whitespace stays inside a word.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t const start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Parses one line's words into actions appended to the script it borrows. m_words views into the
// caller's text, which must outlive the parser. Each command checks its word count before reading
// words by index, and it appends only after every value has passed, so a rejected line adds
// nothing.
class LineParser {
public:
    LineParser(std::vector<std::string_view> words, InputScript& script)
        : m_words(std::move(words))
        , m_script(script)
    { }

    // Empty on success, else the message.
    std::string parse()
    {
        // The words are never empty here, because parse_input_script skips lines without words.
        std::string_view const verb = m_words[0];
        if (verb == "move")
            return point_command(0, [&](ui::Point p) { add(InputStep::mouse(ui::WM_MOUSEMOVE, p)); });
        if (verb == "down" || verb == "up" || verb == "click" || verb == "dblclk")
            return button_command(verb);
        if (verb == "drag") return drag_command();
        if (verb == "wheel") return wheel_command();
        if (verb == "key" || verb == "keydown" || verb == "keyup") return key_command(verb);
        if (verb == "wait") return wait_command();
        if (verb == "mode") return mode_command();
        return "unknown command \"" + std::string(verb)
            + "\" (move, down, up, click, dblclk, drag, wheel, key, "
              "keydown, keyup, wait, mode)";
    }

private:
    void add(ScriptAction action) { m_script.actions.push_back(std::move(action)); }

    // Counts the words after the verb against low..high inclusive; for example, drag with five or
    // six arguments passes, and with four it returns the drag usage. An empty result means the
    // count fits.
    std::string count_error(std::size_t low, std::size_t high, char const* usage) const
    {
        std::size_t const n = m_words.size() - 1;
        if (n < low || n > high) return std::string("expected \"") + usage + "\"";
        return {};
    }
    // The coordinates at m_words[first], m_words[first + 1].
    std::optional<ui::Point> point_at(std::size_t first, std::string& error) const
    {
        // Both words are parsed before either is checked, so the message quotes the pair as
        // written.
        auto x = parse_int(m_words[first], kMinCoordinate, kMaxCoordinate);
        auto y = parse_int(m_words[first + 1], kMinCoordinate, kMaxCoordinate);
        if (!x || !y) {
            error = "coordinates must be whole numbers from -32768 to 32767, not \""
                + std::string(m_words[first]) + " " + std::string(m_words[first + 1]) + "\"";
            return std::nullopt;
        }
        return ui::Point { *x, *y };
    }
    template<typename F>
    std::string point_command(std::size_t skip, F&& action)
    {
        // The usage is fixed to move's text, the only caller.
        if (auto e = count_error(2 + skip, 2 + skip, "move X Y"); !e.empty()) return e;
        std::string error;
        auto p = point_at(1 + skip, error);
        if (!p) return error;
        action(*p);
        return {};
    }
    std::optional<int> button_at(std::size_t index, std::string& error, bool middle_allowed = true) const
    {
        auto b = button_index(m_words[index]);
        if (!b || (!middle_allowed && *b == 2)) {
            error = std::string(middle_allowed ? "the button must be left, right or middle"
                                               : "the button must be left or right")
                + ", not \"" + std::string(m_words[index]) + "\"";
            return std::nullopt;
        }
        return b;
    }
    std::string button_command(std::string_view verb)
    {
        std::string const usage = std::string(verb) + " BUTTON X Y";
        if (auto e = count_error(3, 3, usage.c_str()); !e.empty()) return e;
        std::string error;
        auto b = button_at(1, error);
        if (!b) return error;
        auto p = point_at(2, error);
        if (!p) return error;
        // click adds down then up at one point; dblclk also adds the double-click message and a
        // second up, four messages in all.
        Button const m = button_messages(*b);
        if (verb == "down") {
            add(InputStep::mouse(m.down, *p));
        } else if (verb == "up") {
            add(InputStep::mouse(m.up, *p));
        } else {
            add(InputStep::mouse(m.down, *p));
            add(InputStep::mouse(m.up, *p));
            if (verb == "dblclk") {
                add(InputStep::mouse(m.dblclk, *p));
                add(InputStep::mouse(m.up, *p));
            }
        }
        return {};
    }
    std::string drag_command()
    {
        if (auto e = count_error(5, 6, "drag BUTTON X1 Y1 X2 Y2 [STEPS]"); !e.empty()) return e;
        std::string error;
        auto b = button_at(1, error);
        if (!b) return error;
        auto from = point_at(2, error);
        if (!from) return error;
        auto to = point_at(4, error);
        if (!to) return error;
        int steps = kDefaultDragSteps;
        // Seven words means the verb plus six arguments, so the optional STEPS is present.
        if (m_words.size() == 7) {
            auto n = parse_int(m_words[6], 1, kMaxDragSteps);
            if (!n)
                return "STEPS must be a whole number from 1 to 1000, not \"" + std::string(m_words[6]) + "\"";
            steps = *n;
        }
        Button const m = button_messages(*b);
        add(InputStep::mouse(m.down, *from));
        // Counting from i = 1 puts no move on the start point. Division truncates toward zero.
        // From (0,0) to (10,5) in 4 steps the moves are (2,1), (5,2), (7,3) and (10,5).
        for (int i = 1; i <= steps; ++i) {
            // Whole pixels along the line; the last step lands on the end exactly.
            ui::Point const p { from->x + int((long long)(to->x - from->x) * i / steps),
                from->y + int((long long)(to->y - from->y) * i / steps) };
            add(InputStep::mouse(ui::WM_MOUSEMOVE, p));
        }
        // The release is at the end point, where the last move already landed.
        add(InputStep::mouse(m.up, *to));
        return {};
    }
    std::string wheel_command()
    {
        if (auto e = count_error(3, 3, "wheel DELTA X Y"); !e.empty()) return e;
        // DELTA shares the 16-bit range and goes to the wheel step as its third argument.
        auto delta = parse_int(m_words[1], -32768, 32767);
        if (!delta)
            return "DELTA must be a whole number from -32768 to 32767, not \"" + std::string(m_words[1])
                + "\"";
        std::string error;
        auto p = point_at(2, error);
        if (!p) return error;
        add(InputStep::mouse(ui::WM_MOUSEWHEEL, *p, *delta));
        return {};
    }
    std::string key_command(std::string_view verb)
    {
        std::string const usage = std::string(verb) + " CODE";
        if (auto e = count_error(1, 1, usage.c_str()); !e.empty()) return e;
        auto code = key_code(m_words[1]);
        if (!code)
            return "CODE must be a key number from 1 to 254, a letter, a digit or a key name, not \""
                + std::string(m_words[1]) + "\"";
        // key adds both messages, keydown only the down and keyup only the up, with the same code.
        if (verb != "keyup") add(InputStep::key_event(ui::WM_KEYDOWN, *code));
        if (verb != "keydown") add(InputStep::key_event(ui::WM_KEYUP, *code));
        return {};
    }
    std::string wait_command()
    {
        if (auto e = count_error(1, 1, "wait MS"); !e.empty()) return e;
        // 0 is allowed: a pause of no length.
        auto ms = parse_int(m_words[1], 0, kMaxWaitMs);
        if (!ms) return "MS must be a whole number from 0 to 60000, not \"" + std::string(m_words[1]) + "\"";
        add(InputStep::pause(std::chrono::milliseconds(*ms)));
        return {};
    }
    std::string mode_command()
    {
        if (auto e = count_error(2, 2, "mode BUTTON N"); !e.empty()) return e;
        std::string error;
        // Middle is refused, because only left (0) and right (1) map to scroll-mode properties in
        // play_input_script.
        auto b = button_at(1, error, false);
        if (!b) return error;
        auto mode = parse_int(m_words[2], 0, 3);
        if (!mode) return "the scroll mode must be 0, 1, 2 or 3, not \"" + std::string(m_words[2]) + "\"";
        // The mode is 0 to 3, so narrowing it to int16 keeps its value.
        add(ScrollModeChange { *b, std::int16_t(*mode) });
        return {};
    }

    std::vector<std::string_view> m_words;
    InputScript& m_script;
};

} // namespace

std::optional<InputScript> parse_input_script(
    std::string const& name, std::string_view text, std::string& error)
{
    InputScript script;
    // Oversized text is refused as a whole, before any line is read.
    if (text.size() > kMaxScriptBytes) {
        error = name + ": the script is larger than 1 MiB";
        return std::nullopt;
    }
    std::size_t line_number = 0;
    std::size_t pos = 0;
    // Each pass takes the text up to the next '\n' or the end. A final '\n' ends the loop without
    // an empty last line, and line_number counts from 1 for messages.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        // A CRLF line ending leaves a '\r' here; without this step it would stick to the last
        // word.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Everything from the first '#' is a comment, even in the middle of a line.
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        auto words = split_words(line);
        if (words.empty()) continue;
        std::string const problem = LineParser(std::move(words), script).parse();
        // The limit is checked after each line that parsed, so the message names the line that
        // crossed it; one drag can add up to 1002 actions at once.
        if (problem.empty() && script.actions.size() > kMaxScriptActions)
            error = name + ":" + std::to_string(line_number) + ": the script has more than "
                + std::to_string(kMaxScriptActions) + " events";
        else if (!problem.empty())
            error = name + ":" + std::to_string(line_number) + ": " + problem;
        if (!error.empty()) return std::nullopt;
    }
    return script;
}

std::optional<InputScript> read_input_script(std::string const& path, std::string& error)
{
    // Binary mode keeps any '\r' for parse_input_script to strip.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the input script";
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    // The last read of a short file fails, but gcount still reports the bytes it got, so they are
    // appended; the loop ends when nothing more comes.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, std::size_t(in.gcount()));
        // Reading stops just past kMaxScriptBytes, which is enough for parse_input_script to
        // refuse the size without loading a larger file whole.
        if (text.size() > kMaxScriptBytes) break;
    }
    // bad() tells a read error apart from reaching the end, which also fails the stream.
    if (in.bad()) {
        error = path + ": cannot read the input script";
        return std::nullopt;
    }
    return parse_input_script(path, text, error);
}

bool play_input_script(
    platform::com::ControlContainer& control, InputScript const& script, std::chrono::milliseconds limit)
{
    // Steps keep the script's order, with each scroll-mode change at its own place.
    std::vector<InputStep> steps;
    steps.reserve(script.actions.size());
    for (auto const& action : script.actions) {
        if (auto const* step = std::get_if<InputStep>(&action)) {
            steps.push_back(*step);
            continue;
        }
        auto const change = std::get<ScrollModeChange>(action);
        // The change is copied into the step and the control is used by reference when playback
        // reaches it. Button 0 sets LBtnScrollMode and any other button sets RBtnScrollMode, with
        // the mode as a two-byte integer variant.
        steps.push_back(InputStep::run([&control, change] {
            control.put_property(change.button == 0 ? ka_dispid::LBtnScrollMode : ka_dispid::RBtnScrollMode,
                platform::com::Variant::i2(change.mode));
        }));
    }
    auto playback = ui::InputPlayback::start(control.window(), std::move(steps));
    // A playback that cannot start also gives false.
    if (!playback) return false;
    return ui::run_until([&] { return playback->is_done(); }, limit);
}

} // namespace krb
