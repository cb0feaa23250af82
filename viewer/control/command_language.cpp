// The viewer's command language (Execute): statements separated by ";" or line ends, each
// dispatched by its first word to a handler, the handlers' replies joined by ";".

#include "foundation/strings/cn_options.h"
#include "foundation/strings/cn_string.h"
#include "foundation/strings/cn_wstring.h"
#include "platform/ui/message_box.h"
#include "viewer/control/ka_viewer_core.h"

#include <string_view>
#include <vector>

using namespace kahr;
namespace ui = platform::ui;

namespace {

// The default trim set: blank, tab and both line-end characters.
constexpr std::u16string_view kBlanks = u" \t\n\r";

std::u16string trimmed(std::u16string_view text, std::u16string_view set = kBlanks)
{
    // Empty or all-blank text gives an empty string; otherwise the span from the first to the last
    // non-blank is kept, so u"  ab " gives u"ab".
    auto const first = text.find_first_not_of(set);
    if (first == std::u16string_view::npos) return {};
    auto const last = text.find_last_not_of(set);
    return std::u16string(text.substr(first, last - first + 1));
}

// Letters A-Z lowered; command names and keywords are ASCII.
std::u16string lowered(std::u16string text)
{
    // Only ASCII letters change and other characters pass through, so a name with non-ASCII
    // letters never matches a key.
    for (auto& c : text)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return text;
}

std::string narrow(std::u16string const& text)
{
    CnString const s(text.c_str());
    return std::string(s.c_str(), std::size_t(s.length()));
}

std::u16string wide(CnString const& text)
{
    return text.to_wide();
}

// The words of a "sys" argument: separated by blanks, tabs, the ideographic space, ";" and
// line ends.
std::vector<std::u16string> sys_words(std::u16string const& text)
{
    constexpr std::u16string_view kSeparators = u" \t\u3000;\r\n";
    std::vector<std::u16string> words;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t const end = text.find_first_of(kSeparators, from);
        std::size_t const stop = end == std::u16string::npos ? text.size() : end;
        // Runs of separators yield no empty words: "set  rm;nonew" gives "set", "rm" and "nonew".
        if (stop > from) words.emplace_back(text.substr(from, stop - from));
        from = stop + 1;
    }
    return words;
}

} // namespace

HRESULT CKaViewerCore::BuildCommandMap()
{
    // Keys are lowercase because Execute looks names up after lowering them.
    m_commands.clear();
    m_commands[u"scroller"] = &CKaViewerCore::OnCmdScroller;
    m_commands[u"tester"] = &CKaViewerCore::OnCmdTester;
    m_commands[u"resampler"] = &CKaViewerCore::OnCmdResampler;
    m_commands[u"magloader"] = &CKaViewerCore::OnCmdMagLoader;
    m_commands[u"sys"] = &CKaViewerCore::OnCmdSys;
    m_commands[u"uf"] = &CKaViewerCore::OnCmdUf;
    return S_OK;
}

HRESULT CKaViewerCore::Execute(char16_t const* command, std::u16string& reply)
{
    reply.clear();
    // Once closing, no statement runs and the reply stays empty.
    if (m_closing) return E_FAIL;
    // Trimmed before the "uf" test, so leading blanks do not hide the prefix. The test is
    // case-sensitive and needs no following blank: "ufx" also goes to the markup script, while "UF
    // x" takes the statement loop and reaches OnCmdUf through the map.
    std::u16string text = trimmed(command ? std::u16string_view(command) : std::u16string_view());

    // The markup script keeps its own separators: everything after "uf" goes to it whole.
    if (text.size() >= 2 && text[0] == u'u' && text[1] == u'f')
        return OnCmdUf(trimmed(std::u16string_view(text).substr(2)), reply);

    HRESULT result = S_OK;
    // The last character is the separator the last statement added; an empty reply has none.
    auto drop_last = [&reply] {
        if (!reply.empty()) reply.pop_back();
    };
    std::u16string_view rest = text;
    // Each pass takes one statement up to the next ";", CR or LF. Every pass appends ";", even for
    // an empty statement, so "sys get mouseevent;;sys get mouseevent" replies "on;;on".
    while (!rest.empty()) {
        std::size_t const end = rest.find_first_of(u";\r\n");
        std::u16string const statement
            = trimmed(rest.substr(0, end == std::u16string_view::npos ? rest.size() : end));
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
        if (!statement.empty()) {
            std::size_t const split = statement.find_first_of(u" \t");
            // The name is the first word, lowered. The argument is everything after the first
            // blank or tab and is not trimmed here; each handler trims it or not.
            std::u16string const name = lowered(trimmed(statement.substr(0, split)));
            std::u16string const argument
                = split == std::u16string::npos ? std::u16string() : statement.substr(split + 1);
            auto const it = m_commands.find(name);
            if (it != m_commands.end()) {
                std::u16string answer;
                // Calls the handler through its member pointer on this object.
                HRESULT const hr = (this->*(it->second))(argument, answer);
                // A failing handler ends the run. Its own answer is dropped, the answers already
                // gathered stay without their trailing separator, and its failure code is
                // returned.
                if (!succeeded(hr)) {
                    drop_last();
                    return hr;
                }
                // The returned code is the last successful handler's, so an S_FALSE from a later
                // statement replaces an earlier S_OK.
                result = hr;
                reply += answer;
            } else {
                // An unknown name does not fail the run: its place in the reply holds this
                // message, and the next statements still run.
                reply += u"#unknown method: [" + name + u"]";
            }
        }
        reply += u';';
    }
    drop_last();
    return result;
}

HRESULT CKaViewerCore::OnCmdScroller(std::u16string const& arg, std::u16string& reply)
{
    CnString answer;
    HRESULT const hr = m_scroller.Parse(CnString(arg.c_str()), answer);
    reply = wide(answer);
    // "stop" or "clear" ended the play under way: its AsDone now, before a "play" that follows
    // starts the next.
    if (m_play_active && !m_scroller.IsPlaying()) EndPlay(pexo::PlayEnd::Stopped);
    // m_play_active stays set while a play runs, so a second "play" does not restart the move or
    // the timer. The end state is reset to None only when a new play begins.
    if (succeeded(hr) && m_scroller.IsPlaying() && !m_play_active) {
        m_play_active = true;
        m_play_end = pexo::PlayEnd::None;
        SetLoaderPriority(true);
        m_motion.BeginMove();
        m_timer_d.start(kScrollerMs);
    }
    return hr;
}

HRESULT CKaViewerCore::OnCmdTester(std::u16string const& arg, std::u16string& reply)
{
    reply.clear();
    // The argument is shown in a message box with no owner window, and the reply is empty.
    ui::message_box(ui::Hwnd::null, narrow(arg), "tester", ui::MB_OK);
    return S_OK;
}

HRESULT CKaViewerCore::OnCmdResampler(std::u16string const& arg, std::u16string& reply)
{
    reply.clear();
    std::size_t const split = arg.find(u' ');
    // The argument must be "selector value". With no blank, with an empty part, or with a selector
    // other than "en" or "sh", nothing changes and S_OK is returned.
    if (split == std::u16string::npos) return S_OK;
    std::u16string const selector = lowered(trimmed(std::u16string_view(arg).substr(0, split)));
    std::u16string const value = trimmed(std::u16string_view(arg).substr(split + 1));
    if (selector.empty() || value.empty()) return S_OK;
    char const* key = nullptr;
    if (selector == u"en")
        key = "/en_filter=";
    else if (selector == u"sh")
        key = "/sh_filter=";
    else
        return S_OK;
    // "sh 2" becomes the option text "/sh_filter=2". The motion state is reset and the whole view
    // invalidated so the next paint uses the new filter.
    CnOptions const options((std::string(key) + narrow(value)).c_str());
    m_renderer.SetResampleFunc(options);
    m_motion.Reset();
    Invalidate(true);
    return S_OK;
}

HRESULT CKaViewerCore::OnCmdMagLoader(std::u16string const& arg, std::u16string& reply)
{
    reply.clear();
    // The argument is lowered but not trimmed, so " start" with a leading blank does nothing; any
    // other word is ignored.
    std::u16string const word = lowered(arg);
    if (word == u"start")
        m_prefetch_pool.SetDisabled(false);
    else if (word == u"stop")
        m_prefetch_pool.SetDisabled(true);
    return S_OK;
}

HRESULT CKaViewerCore::OnCmdSys(std::u16string const& arg, std::u16string& reply)
{
    reply.clear();
    // Trimmed and lowered first, so "SET MouseEvent ON" behaves like "set mouseevent on".
    auto const words = sys_words(lowered(trimmed(arg)));
    auto word = [&words](std::size_t i) { return i < words.size() ? words[i] : std::u16string(); };
    if (word(0) == u"get" && word(1) == u"mouseevent") {
        reply = m_mouse_events ? u"on" : u"off";
    } else if (word(0) == u"set" && word(1) == u"mouseevent" && words.size() > 2) {
        // Any third word other than "on" turns mouse events off.
        m_mouse_events = word(2) == u"on";
    } else if (word(0) == u"set" && word(1) == u"rm" && words.size() > 2) {
        // "nonew" turns the mode on, and any other third word turns it off.
        SetRubberSpMode(word(2) == u"nonew");
    }
    return S_OK;
}

HRESULT CKaViewerCore::OnCmdUf(std::u16string const& arg, std::u16string& reply)
{
    CnWString answer;
    HRESULT const hr = m_markup.Run(CnWString(arg.c_str()), answer);
    // Copied with its explicit length rather than up to a terminator.
    reply.assign(answer.c_str(), std::size_t(answer.length()));
    return hr;
}
