/*
 * Builds an in-memory resource module for the control on the first call of module(): three
 * neutral-language strings and four dialog templates, each registered under its id from the ids
 * header. The main, progress and download dialogs carry the waiting texts, the progress bar and
 * two buttons. The property page dialog holds only a placeholder text. Later calls return the same
 * handle.
 */
#include "pageprint/kelvopp_ids.h"
#include "platform/ui/dialog.h"

#include <array>

namespace kelvopp {

namespace {

namespace ui = platform::ui;
namespace base = platform::base;

// The property page's caption: string 200, the caption of its dialog too.
constexpr char kPageCaption[] = "全般";

// The page caption string and the page dialog's title both use kPageCaption, so the two cannot
// drift apart.
constexpr std::array<base::StringResource, 3> kStrings { {
    { IDS_KELVOPP, "KelvoPP Control" },
    { IDS_KELVOPP_PPG, "KelvoPP Property Page" },
    { IDS_KELVOPP_PPG_CAPTION, kPageCaption },
} };

constexpr std::array<ui::DialogItem, 1> kMainItems { {
    { ui::STATIC_CLASS, -1, "印刷の準備をしています。しばらくお待ちください。", { 7, 7, 179, 21 } },
} };
// The progress and download dialogs share their layout, button ids 1 and 2, and IDC_PROGRESS for
// the bar, and differ only in the top text, so code that drives the bar works on either.
constexpr std::array<ui::DialogItem, 4> kProgressItems { {
    { ui::STATIC_CLASS, -1, "印刷しています。しばらくおまちください。", { 7, 7, 238, 15 } },
    { ui::PROGRESS_CLASS, IDC_PROGRESS, "", { 7, 18, 238, 32 } },
    { ui::BUTTON_CLASS, 1, "OK", { 7, 36, 57, 50 }, false },
    { ui::BUTTON_CLASS, 2, "印刷を中断する", { 160, 36, 238, 50 } },
} };
constexpr std::array<ui::DialogItem, 4> kDownloadItems { {
    { ui::STATIC_CLASS, -1, "画像をダウンロードしています。しばらくおまちください。", { 7, 7, 238, 15 } },
    { ui::PROGRESS_CLASS, IDC_PROGRESS, "", { 7, 18, 238, 32 } },
    { ui::BUTTON_CLASS, 1, "OK", { 7, 36, 57, 50 }, false },
    { ui::BUTTON_CLASS, 2, "印刷を中断する", { 160, 36, 238, 50 } },
} };
constexpr std::array<ui::DialogItem, 1> kPageItems { {
    { ui::STATIC_CLASS, -1, "TODO: Place controls to manipulate properties of KelvoPP Control here.",
        { 7, 25, 243, 33 } },
} };

constexpr ui::DialogTemplate kMain { "Kelvo Page Print", 186, 28, kMainItems };
constexpr ui::DialogTemplate kProgress { "印刷", 245, 54, kProgressItems };
constexpr ui::DialogTemplate kDownload { "印刷", 245, 54, kDownloadItems };
constexpr ui::DialogTemplate kPage { kPageCaption, 250, 62, kPageItems };

} // namespace

base::ModuleHandle module()
{
    // A function-local static: the module is built exactly once, even when the first callers
    // arrive on several threads at once.
    static base::ModuleHandle const handle = [] {
        auto m = base::register_module("KelvoPP");
        base::register_strings(m, base::Language::Neutral, kStrings);
        base::register_resource_object(m, base::ResourceKind::Dialog, IDD_MAIN, kMain);
        base::register_resource_object(m, base::ResourceKind::Dialog, IDD_PROGRESS, kProgress);
        base::register_resource_object(m, base::ResourceKind::Dialog, IDD_DOWNLOAD, kDownload);
        base::register_resource_object(m, base::ResourceKind::Dialog, IDD_PROPPAGE_KELVOPP, kPage);
        return m;
    }();
    return handle;
}

} // namespace kelvopp
