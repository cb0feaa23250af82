// Arbitrary bytes to the text parsers: option strings, call scripts, colours, numbers and
// address normalisation with every accessor, under UTF-8 and CP932.
#include "foundation/strings/cn_options.h"
#include "foundation/strings/cn_url.h"
#include "foundation/strings/cn_wstring.h"
#include "foundation/strings/text_conversions.h"
#include "foundation/strings/xn_call_script.h"
#include "platform/base/codepage.h"
#include "platform/base/volumes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Takes the URL by value; the mutating calls below each work on their own copy, so every accessor
// sees the text as constructed.
void exercise_url(CnUrl url)
{
    (void)url.is_folder();
    (void)url.is_cdrom();
    (void)url.is_unc();
    (void)url.is_local();
    (void)url.is_relative();
    (void)url.is_internet();
    (void)url.is_inner_path();
    (void)url.get_scheme();
    (void)url.path_index();
    (void)url.get_file_name();
    (void)url.get_extension();
    (void)url.get_title();
    (void)url.get_name();
    (void)url.get_parent();
    (void)url.container_separator_index();
    (void)url.get_container();
    (void)url.get_inner_path();
    (void)url.to_local_path(CnUrlFallback::Unchanged);
    (void)url.to_local_path(CnUrlFallback::Empty);
    (void)make_file_url(url);
    CnUrl copy(url);
    (void)copy.append(url.get_file_name());
    (void)copy.append("x/y");
    // resolve_cdrom and to_cdrom run on separate copies, so neither sees the other's result.
    CnUrl cd(url);
    cd.resolve_cdrom(CnUrlFallback::Unchanged);
    CnUrl back(url);
    back.to_cdrom(CnUrlFallback::Empty);
}

void exercise_string(CnString s, std::uint8_t a, std::uint8_t b)
{
    // Offsets range from -8 to 247; a byte of 0 gives -8, so negative and past-the-end indexes
    // both reach the string methods.
    int const from = static_cast<int>(a) - 8;
    int const to = static_cast<int>(b) - 8;
    (void)s.substr(from, to);
    (void)s.find(static_cast<char>(a), from, to);
    (void)s.rfind(static_cast<char>(b), from, to);
    (void)s.find_first_of(s.c_str() + s.length() / 2, from, to);
    (void)s.find_last_not_of(" \t", from, to);
    (void)s.rfind(s.substr(from).c_str(), 0, to);
    (void)s.prev_index(from);
    (void)s.next_index(from);
    (void)s.pointer_at(to, CnRound::Up);
    CnString t(s);
    // Every edit below runs on the copy t, while the calls above read s unchanged.
    t.replace_all(t.first_char().c_str(), t.c_str());
    t.insert(from, s);
    t.erase(to, from);
    t += t;
    t.trim(s.last_char().c_str());
    t.to_upper();
    (void)t.compare_nocase(s.c_str(), from);
    (void)CnWString(t).view();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // Runs once per process, with an empty list of cdrom mount points, before any URL is built.
    static bool const initialised = [] {
        platform::base::set_cdrom_mount_points(std::vector<std::string> {});
        return true;
    }();
    (void)initialised;
    // The first three bytes pick the code page and the two offsets, so shorter inputs have no text
    // to feed.
    if (size < 3) return 0;
    namespace cp = platform::base::codepage;
    // The low bit of the first byte chooses CP932 or UTF-8; before returning, the code page is set
    // back to UTF-8.
    cp::set_active((data[0] & 1) ? cp::CodePage::Cp932 : cp::CodePage::Utf8);
    std::uint8_t const a = data[1];
    std::uint8_t const b = data[2];
    std::string const text(reinterpret_cast<char const*>(data + 3), size - 3);
    char const* c = text.c_str(); // stops at the first zero byte, as the system's texts do

    CnOptions const options(c);
    CnString value;
    // Passes the same text in every role, then a fixed key list with a null last argument.
    options.get(value, c, c);
    options.get(value, "a|b|url|name", nullptr);

    XnCallScript const script(c);
    for (auto const& call : script.calls()) {
        CnString argument;
        // The `<=` also asks for one index past the last argument.
        for (std::size_t i = 0; i <= call->arguments.size(); ++i)
            call->argument(argument, i);
    }

    (void)parse_color(c);
    (void)parse_int(c);
    (void)parse_double(c);
    (void)parse_bool(c);
    (void)clamp_to_int32(parse_double(c));

    exercise_url(CnUrl(c, CnUrlKind::File));
    exercise_url(CnUrl(c, CnUrlKind::Folder));
    CnUrl stored;
    stored.CnString::operator=(c); // accessors must also hold on text that is not normalised
    exercise_url(stored);

    exercise_string(CnString(c), a, b);
    cp::set_active(cp::CodePage::Utf8);
    return 0;
}
