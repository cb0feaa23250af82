#include "foundation/strings/cn_log_font.h"

#include "platform/base/codepage.h"
#include "platform/base/utf8.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr std::int32_t kShiftJisCharset = 128;
constexpr char kDefaultFaceUtf8[] = "ＭＳ Ｐゴシック";

} // namespace

CnLogFont::CnLogFont(std::int32_t height, char const* face, int charset)
    : platform::gdi::LOGFONTA {}
{
    lfHeight = height == 0x7FFFFFFF ? 0 : height;
    lfWeight = platform::gdi::FW_NORMAL;
    lfCharSet = static_cast<std::uint8_t>(charset < 0 ? kShiftJisCharset : charset);
    set_face_name(face);
}

void CnLogFont::set_face_name(char const* face)
{
    if (!face) face = default_face();
    // A copy first: `face` may be this record's own face name.
    // (a few bytes beyond the cut, so that the character at the cut is seen whole).
    std::string const copy(face, strnlen(face, platform::gdi::LF_FACESIZE + 8));
    std::string_view const text(copy);
    // Cut on a character boundary so that the face never ends in half a character.
    size_t n = 0;
    while (n < text.size()) {
        size_t const step = platform::base::codepage::char_length(text.substr(n));
        if (n + step > platform::gdi::LF_FACESIZE - 1) break;
        n += step;
    }
    std::memset(lfFaceName, 0, sizeof lfFaceName);
    std::memcpy(lfFaceName, text.data(), n);
}

char const* CnLogFont::default_face()
{
    using platform::base::codepage::CodePage;
    static std::once_flag once[2];
    static std::string faces[2];
    CodePage const page = platform::base::codepage::active();
    size_t const slot = page == CodePage::Cp932 ? 1 : 0;
    std::call_once(once[slot], [&] {
        faces[slot] = page == CodePage::Utf8
            ? std::string(kDefaultFaceUtf8)
            : platform::base::codepage::to_narrow(platform::base::utf8::to_utf16(kDefaultFaceUtf8), page);
    });
    return faces[slot].c_str();
}
