/*
 * Runs the markup script against a layer list. Run splits the text into statements at semicolons
 * outside quotes. CallMethod reads the first token through Arguments and dispatches through the
 * name table built in the constructor; each On* handler reads the rest of the statement. One
 * polygon is built across statements: "polygon" creates it, "id", "points", "param" and "style"
 * fill it, and "end" hands it to the list, with m_points collecting vertices in the meantime.
 * Reset drops that figure and the one-entry shape cache that "set" and "get" use through
 * FindShape.
 */
#include "viewer/markup/markup_layer.h"

#include "foundation/strings/c_number.h"
#include "foundation/strings/text_conversions.h"
#include "viewer/markup/polygon_shape.h"

#include <cstdio>
#include <optional>

using platform::com::E_FAIL;
using platform::com::Ptr;
using platform::com::S_OK;

namespace {

// Set by fail, replacing whatever earlier statements left in the reply.
constexpr char16_t kError[] = u"#error";

// Besides blanks this counts the ideographic space, comma and semicolon. Line breaks are not
// separators, so they can end up inside a token.
bool is_separator(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\x3000' || c == u',' || c == u';';
}

bool is_quote(char16_t c)
{
    return c == u'"' || c == u'\'';
}

CnWString to_wide(std::u16string_view text)
{
    return CnWString(text.data(), text.data() + text.size());
}

// Strips characters of `set` from both ends. Text made only of them gives an empty view.
std::u16string_view trim(std::u16string_view text, std::u16string_view set)
{
    size_t const first = text.find_first_not_of(set);
    if (first == std::u16string_view::npos) return {};
    size_t const last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

platform::com::HRESULT fail(CnWString& reply)
{
    reply = kError;
    return E_FAIL;
}

} // namespace

// Reads the arguments of one statement, token by token.
class CMarkupLayer::Arguments {
public:
    // Keeps a view, so the statement text must outlive the Arguments object.
    explicit Arguments(std::u16string_view statement)
        : m_text(statement)
    { }

    // The next token, or nullopt when only separators are left. A backslash takes the next
    // character literally ("n", "r" and "t" give line feed, carriage return and tab); quotes
    // group separators into the token and are dropped.
    std::optional<CnWString> Next()
    {
        while (m_pos < m_text.size() && is_separator(m_text[m_pos]))
            ++m_pos;
        if (m_pos >= m_text.size()) return std::nullopt;
        // Example: the text x "a b" c\;d gives the tokens x, a b and c;d.
        std::u16string token;
        char16_t quote = 0;
        while (m_pos < m_text.size()) {
            char16_t c = m_text[m_pos++];
            if (c == u'\\') {
                // A backslash at the very end ends the token.
                if (m_pos >= m_text.size()) break;
                c = m_text[m_pos++];
                // Any other escaped character is kept as it is, so a backslash before a quote
                // gives a literal quote.
                token += c == u'n' ? u'\n' : c == u'r' ? u'\r' : c == u't' ? u'\t' : c;
            } else if (quote) {
                if (c == quote)
                    quote = 0;
                else
                    token += c;
            } else if (is_separator(c)) {
                // The separator that ends a token is already consumed, so Rest starts just after
                // it.
                break;
            } else if (is_quote(c)) {
                quote = c;
            } else {
                token += c;
            }
        }
        // A bare pair of quotes yields an empty token, not nullopt.
        return CnWString(token.data(), token.data() + token.size());
    }

    // What is left of the statement, as written.
    std::u16string_view Rest() const { return m_text.substr(m_pos); }

private:
    std::u16string_view m_text;
    size_t m_pos { 0 };
};

CMarkupLayer::CMarkupLayer()
{
    // Keys are lower-case because CallMethod lower-cases the name before the lookup.
    m_methods = {
        { CnWString(u"polygon"), &CMarkupLayer::OnPolygon },
        { CnWString(u"id"), &CMarkupLayer::OnId },
        { CnWString(u"points"), &CMarkupLayer::OnPoints },
        { CnWString(u"param"), &CMarkupLayer::OnParam },
        { CnWString(u"style"), &CMarkupLayer::OnStyle },
        { CnWString(u"end"), &CMarkupLayer::OnEnd },
        { CnWString(u"clear"), &CMarkupLayer::OnClear },
        { CnWString(u"figs"), &CMarkupLayer::OnFigs },
        { CnWString(u"set"), &CMarkupLayer::OnSet },
        { CnWString(u"get"), &CMarkupLayer::OnGet },
    };
}

void CMarkupLayer::Bind(ILayerList* list, IMarkupSite* site)
{
    // Reset runs first, so a half-built figure or a cached shape never carries over to the new
    // list.
    Reset();
    m_list = list;
    m_site = site;
}

void CMarkupLayer::Reset()
{
    m_points.clear();
    m_figure.reset();
    m_figure_params.reset();
    m_cached_id.clear();
    m_cached_shape.reset();
}

void CMarkupLayer::Invalidate(ImageRect const& rect)
{
    // Does nothing while no site is bound.
    if (m_site) m_site->InvalidateArea(rect, false);
}

platform::com::HRESULT CMarkupLayer::Run(CnWString const& script, CnWString& reply)
{
    std::u16string_view const text = script.view();
    size_t start = 0;
    char16_t quote = 0;
    // The loop also runs at i == size, so the text after the last ';' forms the final statement.
    // "polygon; end" makes two calls. A trailing ';' adds an empty statement, which CallMethod
    // accepts.
    for (size_t i = 0;; ++i) {
        if (i < text.size()) {
            char16_t const c = text[i];
            if (c == u'\\') {
                // Skips the escaped character, but never past the end.
                if (i + 1 < text.size()) ++i;
                continue;
            }
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            if (is_quote(c)) {
                quote = c;
                continue;
            }
            if (c != u';') continue;
        }
        platform::com::HRESULT const hr = CallMethod(text.substr(start, i - start), reply);
        // Stops at the first failing statement, whose text stays in the reply, yet still answers
        // S_OK.
        if (hr < 0 || i >= text.size()) break;
        start = i + 1;
    }
    return S_OK;
}

platform::com::HRESULT CMarkupLayer::CallMethod(std::u16string_view statement, CnWString& reply)
{
    Arguments args(statement);
    std::optional<CnWString> name = args.Next();
    // A statement made only of separators does nothing and succeeds.
    if (!name) return S_OK;
    // Strips line breaks the tokenizer keeps, so "\npolygon" still finds its method.
    name->trim(u" \t\n\r");
    name->to_lower();
    auto const method = m_methods.find(*name);
    if (method == m_methods.end()) {
        // Appends to the reply, unlike fail, which replaces it.
        reply += u"#unknown method";
        return E_FAIL;
    }
    return (this->*method->second)(args, reply);
}

platform::com::HRESULT CMarkupLayer::OnPolygon(Arguments&, CnWString& reply)
{
    // A second "polygon" while one is being built discards both and fails. The next "polygon" then
    // starts clean.
    bool const busy = m_figure != nullptr;
    Reset();
    if (busy) return fail(reply);
    auto polygon = CPolygonShape::create();
    if (!polygon) return fail(reply);
    // The params interface is taken before the polygon is moved into m_figure.
    m_figure_params = polygon.query<CShapeParams>();
    m_figure = std::move(polygon);
    return S_OK;
}

platform::com::HRESULT CMarkupLayer::OnId(Arguments& args, CnWString& reply)
{
    if (!m_figure) return fail(reply);
    auto const id = args.Next();
    if (!id) return fail(reply);
    m_figure->SetId(*id);
    return S_OK;
}

platform::com::HRESULT CMarkupLayer::OnPoints(Arguments& args, CnWString& reply)
{
    if (!m_figure) return fail(reply);
    // Numbers pair up as x, y; an odd last one is dropped.
    double x = 0;
    // The pairing state is local to one statement. "points 1 2 3" adds (1,2) and drops 3. Vertices
    // from several "points" statements accumulate until "end".
    bool have_x = false;
    while (auto token = args.Next()) {
        double const v = parse_double(token->to_narrow().c_str());
        if (!have_x) {
            x = v;
        } else {
            m_points.push_back({ x, v });
        }
        have_x = !have_x;
    }
    return S_OK;
}

platform::com::HRESULT CMarkupLayer::OnParam(Arguments& args, CnWString& reply)
{
    if (!m_figure || !m_figure_params) return fail(reply);
    auto const name = args.Next();
    auto const value = args.Next();
    if (!name || !value) return fail(reply);
    m_figure_params->Set(*name, *value);
    return S_OK;
}

platform::com::HRESULT CMarkupLayer::OnStyle(Arguments& args, CnWString& reply)
{
    if (!m_figure) return fail(reply);
    // Takes the raw rest of the statement, escapes unresolved, strips whitespace and quotes from
    // both ends, and narrows it for ParseStyle.
    m_figure->ParseStyle(to_wide(trim(args.Rest(), u" \t'\"")).to_narrow().c_str());
    return S_OK;
}

platform::com::HRESULT CMarkupLayer::OnEnd(Arguments&, CnWString& reply)
{
    // A failed "end" also discards the figure and its vertices.
    if (!m_figure || !m_list) {
        Reset();
        return fail(reply);
    }
    m_figure->SetPoints(m_points);
    CnWString const id = m_figure->GetId();
    // A shape already listed under the same id is replaced, and its old area is repainted.
    if (auto old = m_list->Remove(id)) Invalidate(old->GetBounds());
    bool const added = m_list->Add(m_figure.get());
    if (added) Invalidate(m_figure->GetBounds());
    // Reset also clears the cache, so FindShape cannot answer a shape that was just replaced.
    Reset();
    // When the list refuses the figure, it is still dropped.
    return added ? S_OK : fail(reply);
}

platform::com::HRESULT CMarkupLayer::OnClear(Arguments& args, CnWString&)
{
    auto id = args.Next();
    // With no ids, this clears the whole list and repaints the client. Otherwise it removes each
    // named shape and repaints its area. It succeeds even when unbound.
    if (!id) {
        if (m_list) m_list->Clear();
        if (m_site) m_site->InvalidateClient();
    } else {
        for (; id; id = args.Next()) {
            if (!m_list) break;
            if (auto child = m_list->Remove(*id)) Invalidate(child->GetBounds());
        }
    }
    // Also cancels any figure being built.
    Reset();
    return S_OK;
}

platform::com::HRESULT CMarkupLayer::OnFigs(Arguments&, CnWString& reply)
{
    // Fails without writing to the reply.
    if (!m_list) return E_FAIL;
    CnWString names = m_list->GetNames();
    // Drops the trailing semicolons of the list's names text.
    names.trim_right(u";");
    reply = names;
    return S_OK;
}

Ptr<CMarkupShape> CMarkupLayer::FindShape(CnWString const& id)
{
    // The cache answers only for the same id. Reset clears it.
    if (m_cached_shape && id == m_cached_id) return m_cached_shape;
    if (!m_list) return nullptr;
    // A child that does not answer CMarkupShape gives null, which is not cached.
    auto shape = m_list->Find(id).query<CMarkupShape>();
    if (shape) {
        m_cached_shape = shape;
        m_cached_id = id;
    }
    return shape;
}

bool CMarkupLayer::ReadTarget(Arguments& args, Ptr<CMarkupShape>& shape, CnWString& property)
{
    auto const id = args.Next();
    if (!id) return false;
    shape = FindShape(*id);
    auto const word = args.Next();
    // A shape that is found but has no property word after it still fails.
    if (!shape || !word) return false;
    property = *word;
    property.to_lower();
    return true;
}

platform::com::HRESULT CMarkupLayer::OnSet(Arguments& args, CnWString& reply)
{
    Ptr<CMarkupShape> shape;
    CnWString property;
    if (!ReadTarget(args, shape, property)) return fail(reply);
    // Changing a param does not repaint.
    if (property == u"param") {
        auto const params = shape.query<CShapeParams>();
        auto const name = args.Next();
        auto const value = args.Next();
        if (!params || !name || !value) return fail(reply);
        params->Set(*name, *value);
        return S_OK;
    }
    if (property == u"style") {
        shape->ParseStyle(to_wide(trim(args.Rest(), u" \t'\"")).to_narrow().c_str());
        Invalidate(shape->GetBounds());
        return S_OK;
    }
    if (property == u"state") {
        auto const set = args.Next();
        auto const clear = args.Next();
        if (!set || !clear) return fail(reply);
        // Example: "set a state 2 0" sets kControlPoints; "set a state 0 1" clears kVisible. The
        // shape's area is repainted afterwards.
        shape->SetFlags(
            uint32_t(parse_int(set->to_narrow().c_str())), uint32_t(parse_int(clear->to_narrow().c_str())));
        Invalidate(shape->GetBounds());
        return S_OK;
    }
    return fail(reply);
}

platform::com::HRESULT CMarkupLayer::OnGet(Arguments& args, CnWString& reply)
{
    Ptr<CMarkupShape> shape;
    CnWString property;
    if (!ReadTarget(args, shape, property)) return fail(reply);
    if (property == u"id") {
        reply = shape->GetId();
    } else if (property == u"param") {
        auto const params = shape.query<CShapeParams>();
        auto const name = args.Next();
        if (!params || !name) return fail(reply);
        reply = params->Get(*name);
    } else if (property == u"type") {
        // Answers "polygon" for any shape found.
        reply = u"polygon";
    } else if (property == u"style") {
        reply = CnWString(shape->WriteStyle());
    } else if (property == u"state") {
        char text[16];
        std::snprintf(text, sizeof text, "%d", int(shape->GetFlags()));
        reply = CnWString(text);
    } else if (property == u"points") {
        CnWString text;
        ImagePoint p;
        // "%f,%f " each, with a point for the decimal separator whatever the process's locale.
        for (int i = 0; shape->GetControlPoint(i, p) && i < shape->GetPointCount(); ++i)
            text += CnWString((c_number::point(p.x, p.y) + " ").c_str());
        reply = text;
    } else {
        return fail(reply);
    }
    return S_OK;
}
