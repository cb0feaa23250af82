#include "pageprint/http_download.h"
#include "pageprint/kelvopp_ctrl.h"
#include "pageprint/tiled_print.h"
#include "platform/com/class_registry.h"
#include "platform/com/control_container.h"
#include "platform/gdi/bitmap_info.h"
#include "platform/inet/inet_error.h"
#include "platform/inet/url_parts.h"
#include "platform/print/printer.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_styles.h"
#include "raster/kx_image.h"
#include "tools/cli.h"
#include "tools/command.h"
#include "tools/local_file_server.h"
#include "tools/viewer_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace krb {

namespace {

namespace com = platform::com;
namespace ui = platform::ui;

constexpr char kName[] = "print";
constexpr OptionSpec kOptions[]
    = { { "-o", true }, { "--output", true }, { "--mode", true }, { "--timeout", true } };
constexpr char kHostClass[] = "KrbPrintHost";
static_assert(kelvopp::TiledPrintReport::kNoHeaderError == kHeaderErrorUnknown);
constexpr std::uintptr_t kProgressTimer = 1;

// The local file a plain-image location names: an absolute path, or a "file:" address of
// one (its escapes decoded). Empty for anything else: an address the control downloads
// itself, or a tiled image.
std::string local_plain_image(std::string const& location)
{
    if (!kelvopp::IsPlainImageAddress(location)) return {};
    if (!location.empty() && location[0] == '/') return location;
    auto const parts = platform::inet::crack_url(location);
    if (!parts || parts->scheme != platform::inet::Scheme::File) return {};
    std::string path = platform::inet::file_url_path(*parts);
    return path.starts_with('/') ? path : std::string();
}

// The position of the progress bar of the print's progress dialog that is showing, if any.
std::optional<int> shown_progress()
{
    for (ui::Hwnd dialog : ui::get_dialogs()) {
        auto const id = ui::dialog_template_id(dialog);
        if ((id == kelvopp::IDD_PROGRESS || id == kelvopp::IDD_DOWNLOAD) && ui::is_window_visible(dialog))
            return int(
                ui::send_message(ui::get_dlg_item(dialog, kelvopp::IDC_PROGRESS), ui::PBM_GETPOS, 0, 0));
    }
    return std::nullopt;
}

// "PNG" or "JPEG" when `file` begins as an image of that format but lacks the end that such an
// image has (PNG's IEND chunk, JPEG's end marker): the server sent only its beginning.
std::string cut_short_format(std::FILE* file)
{
    std::rewind(file);
    unsigned char head[8] = {};
    std::size_t const got = std::fread(head, 1, sizeof head, file);
    constexpr unsigned char kPng[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::string_view end;
    std::string format;
    if (got == sizeof kPng && std::equal(kPng, kPng + sizeof kPng, head)) {
        end = "IEND";
        format = "PNG";
    } else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        end = "\xFF\xD9";
        format = "JPEG";
    } else {
        return {};
    }
    // The file is read in blocks, each search overlapping the last block's tail.
    std::string window;
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
        window.append(block, n);
        if (window.find(end) != std::string::npos) return {};
        if (window.size() >= end.size()) window.erase(0, window.size() - (end.size() - 1));
    }
    return format;
}

// Why the print of a plain image failed, in krb's own words, from how its download ended
// and, when the image came whole, from what the raster library makes of the control's copy
// (which must still exist). Empty when neither tells.
std::string plain_image_failure(std::optional<kelvopp::DownloadReport> const& download)
{
    using kelvopp::DownloadFailure;
    if (!download) return {};
    switch (download->failure) {
    case DownloadFailure::None:
        break;
    case DownloadFailure::Failed: {
        // What broke the transfer, when the internet client tells (a reset, a redirect loop, a
        // malformed answer).
        std::string const why = transfer_error_text(download->error);
        bool const unreached
            = why.empty() || download->error == platform::inet::ERROR_INTERNET_CANNOT_CONNECT;
        if (!why.empty() && !unreached) return why;
        if (download->status >= 0) return "the download failed";
        // A redirect that led elsewhere names the server that failed, not the one that answered.
        if (!download->redirected_to.empty())
            return "it was redirected to " + download->redirected_to + ", which could not be reached";
        return "the server could not be reached";
    }
    case DownloadFailure::TimedOut:
        if (!download->redirected_to.empty())
            return "it was redirected to " + download->redirected_to + ", where the download timed out";
        return "the download timed out";
    case DownloadFailure::RefusedCoding:
        return "the server sent it in the transfer coding \"" + download->transfer_coding
            + "\", which the download refuses (it asks for none)";
    case DownloadFailure::TooLarge:
        return "it is larger than the " + std::to_string(kelvopp::CHttpDownload::kMaxBody >> 20)
            + " MiB a download may take";
    case DownloadFailure::Incomplete:
        return "the server sent less than it announced";
    case DownloadFailure::RefusedContentCoding:
        return "the server sent it compressed (content coding \"" + download->content_coding
            + "\"), which the download did not ask for";
    case DownloadFailure::Cancelled:
        return {};
    case DownloadFailure::Write:
        return "its copy could not be written into the temporary folder";
    }
    if (download->status != 200)
        return "the server answered with HTTP status " + std::to_string(download->status);
    // Each format in turn, so that a format's own refusal (too large for the raster library's
    // limit) is not lost behind the others'.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> const file(
        std::fopen(download->file.c_str(), "rb"), &std::fclose);
    if (!file) return {};
    bool too_large = false;
    for (std::uint32_t const type :
        { KxImage::kFormatBmp, KxImage::kFormatJpg, KxImage::kFormatPng, KxImage::kFormatWbmp }) {
        std::rewind(file.get());
        KxImage image(type);
        if (image.Decode(file.get(), type) && image.GetWidth() > 0 && image.GetHeight() > 0) {
            // The page is drawn from a bitmap of the picture, which has sides of a bounded size.
            if (image.GetWidth() > std::uint32_t(platform::gdi::kMaxBitmapSide)
                || image.GetHeight() > std::uint32_t(platform::gdi::kMaxBitmapSide))
                return "the image is too large: " + std::to_string(image.GetWidth()) + " x "
                    + std::to_string(image.GetHeight()) + " pixels, where a side of at most "
                    + std::to_string(platform::gdi::kMaxBitmapSide) + " can be printed";
            return {};
        }
        too_large = too_large || std::string_view(image.GetLastError()) == "KXIMAGE_MAX_MEMORY exceeded";
    }
    if (too_large)
        return "the image is too large: its pixels need more than the "
            + std::to_string(KxImage::GetMaxMemory() >> 20) + " MiB the raster library may hold";
    if (auto const cut = cut_short_format(file.get()); !cut.empty())
        return "it is a " + cut + " image that is cut short (its end is missing)";
    return "it is not an image krb can read (BMP, JPEG, PNG or WBMP)";
}

int run(std::span<char const* const> args)
{
    auto parsed = parse_arguments(kName, args, kOptions);
    if (!parsed) return kExitUsage;
    if (parsed->help) return print_usage(kName);
    if (parsed->positional.size() != 1) return usage_error(kName, "one ADDRESS is needed");
    auto output = parsed->value("-o");
    if (!output) output = parsed->value("--output");
    if (!output || output->empty()) return usage_error(kName, "-o FILE is needed");
    std::int32_t mode = 0;
    if (auto text = parsed->value("--mode")) {
        auto const n = parse_number(*text);
        if (!n || *n > 2) return usage_error(kName, "--mode takes 0, 1 or 2");
        mode = std::int32_t(*n);
    }
    std::chrono::milliseconds timeout = kDefaultTimeout;
    if (auto error = read_timeout(*parsed, timeout); !error.empty()) return usage_error(kName, error);
    // The print control downloads plain images over HTTP only: a local one is served to it
    // from here, for the length of the print.
    std::string const address = absolute_location(parsed->positional[0]);
    std::unique_ptr<LocalFileServer> local_server;
    if (std::string const local_file = local_plain_image(address); !local_file.empty()) {
        std::string error;
        local_server = LocalFileServer::start(local_file, error);
        if (!local_server) return fail(kName, "cannot print " + local_file + ": " + error, kExitFailure);
    }
    // A tiled image is loaded by the viewer control the print control hosts: the viewer module
    // must be registered for it to be created.
    {
        std::string error;
        if (!ensure_viewer_registered(timeout, error)) return fail(kName, error, kExitFailure);
    }
    // The printer writes the PDF beside FILE and puts it in place only when the document ends
    // well: a failed print leaves an earlier FILE as it was.
    std::string const pdf = absolute_path(*output);
    std::optional<platform::print::PrintedDocument> document;
    platform::print::set_document_hook(
        [&document](platform::print::PrintedDocument const& ended) { document = ended; });

    std::string failure;
    ui::set_message_box_hook([&](ui::MessageBoxRequest const& r) {
        failure = r.text; // narrow text of the active code page: UTF-8 by default
        return ui::IDOK;
    });
    platform::print::set_output_path(pdf);

    Progress progress("printing");
    std::chrono::steady_clock::time_point deadline {};
    bool timed_out = false;
    // No one to ask: the print set-up dialog takes the preset as it is, unless the deadline
    // has passed. The set-up comes right before the drawing, and a deadline that passed while
    // the control decoded a large picture is seen by no tick before the document ends: the
    // print is given up here, before its document starts.
    platform::print::set_print_dialog_hook([&](platform::print::PrintDialogRequest&) {
        if (std::chrono::steady_clock::now() < deadline) return true;
        timed_out = true;
        return false;
    });
    if (!ui::is_class_registered(kHostClass))
        ui::register_class({ kHostClass, {}, 0, std::nullopt, ui::Hcursor::null });
    ui::CreateWindowParams params;
    params.class_name = kHostClass;
    params.style = ui::WS_POPUP;
    params.rect = { 0, 0, 200, 200 };
    params.proc
        = [&](ui::Hwnd window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam) -> ui::LRESULT {
        if (message == ui::WM_TIMER && wparam == kProgressTimer) {
            if (auto percent = shown_progress()) progress.update(std::uint64_t(*percent), 100);
            // Once its document has ended the print is over, whatever came of it: the control
            // only waits for its dialog's next tick to return, and a deadline passing meanwhile
            // changes nothing. Until then the deadline gives the print up: its dialog ends, and
            // closing the control then stops its jobs and drops the document unwritten.
            if (!timed_out && !document && std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                for (ui::Hwnd dialog : ui::get_dialogs())
                    if (ui::dialog_template_id(dialog) == kelvopp::IDD_MAIN)
                        ui::end_dialog(dialog, ui::IDC_CANCEL);
            }
            return 0;
        }
        return ui::def_window_proc(window, message, wparam, lparam);
    };
    ui::Hwnd const host = ui::create_window(params);
    if (host == ui::Hwnd::null) return fail(kName, "cannot create the host window", kExitFailure);
    std::uint32_t const cookie = kelvopp::register_class_objects();
    com::HRESULT hr = 0;
    auto control
        = com::ControlContainer::create(kelvopp::CLSID_KelvoPP, { host, { 0, 0, 100, 100 }, 1 }, &hr);
    if (!control) {
        com::revoke_class_object(cookie);
        ui::destroy_window(host);
        return fail(kName, "cannot create the print control", kExitFailure);
    }
    control->put_property(1, com::Variant::text_utf8(local_server ? local_server->url() : address));
    control->put_property(4, com::Variant::i4(mode));
    // How a plain image's download ended, heard from the control's download job.
    std::mutex download_lock;
    std::optional<kelvopp::DownloadReport> download;
    kelvopp::SetDownloadReportHook([&](kelvopp::DownloadReport const& ended) {
        std::lock_guard lock(download_lock);
        download = ended;
    });
    deadline = std::chrono::steady_clock::now() + timeout;
    ui::set_timer(host, kProgressTimer, 200);
    hr = control->call_method(2);
    local_server.reset();
    ui::kill_timer(host, kProgressTimer);
    progress.finish();
    kelvopp::TiledPrintReport report;
    if (auto print = control->query<kelvopp::_DKelvoPP>())
        report = static_cast<kelvopp::CKelvoPPCtrl*>(print.get())->tiled_print_report();
    kelvopp::SetDownloadReportHook({});
    std::string plain_failure;
    if (!failure.empty() && kelvopp::IsPlainImageAddress(address)) {
        std::lock_guard lock(download_lock);
        plain_failure = plain_image_failure(download);
    }
    control->close();
    control.reset();
    com::revoke_class_object(cookie);
    ui::destroy_window(host);
    ui::set_message_box_hook({});
    platform::print::set_print_dialog_hook({});
    platform::print::set_document_hook({});
    platform::print::set_output_path("");

    if (timed_out)
        return fail(kName,
            "cannot print " + address + ": the print did not end within "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count())
                + " s (--timeout)",
            kExitFailure);
    if (document && !document->error.empty()) return fail(kName, document->error, kExitFailure);
    if (com::FAILED(hr)) return fail(kName, "the print control failed", kExitFailure);
    if (report.too_many_levels)
        return fail(kName,
            "cannot print " + address + ": the image has " + std::to_string(report.levels)
                + " levels; at most " + std::to_string(kelvopp::kMaxPrintLevels) + " can be printed",
            kExitFailure);
    if (report.too_large)
        return fail(kName,
            "cannot print " + address + ": its level of " + std::to_string(report.level_width) + " x "
                + std::to_string(report.level_height) + " pixels is too large for one page ("
                + std::to_string(report.tiles) + " tiles)",
            kExitFailure);
    if (report.tile_timed_out)
        return fail(kName, "cannot print " + address + ": " + ViewerSession::kTileTimedOut, kExitFailure);
    // A tiled image whose print never began: the hosted viewer could not load it, and the
    // control only says that the download failed. The viewer's own account of its header read
    // says why (a header that timed out), or else the loader (a damaged container, more levels
    // than the viewer holds); an image that is simply missing keeps the control's message.
    if ((!failure.empty() || !document) && report.levels == 0 && !kelvopp::IsPlainImageAddress(address)) {
        if (!report.header_refusal.empty())
            return fail(
                kName, "cannot print " + refused_header_text(address, report.header_refusal), kExitFailure);
        if (auto const reason = diagnose_not_found(address, report.header_error, report.header_http_status);
            !reason.empty())
            return fail(kName, "cannot print " + reason, kExitFailure);
    }
    if (!plain_failure.empty())
        return fail(kName, "cannot print " + address + ": " + plain_failure, kExitFailure);
    // The control's own message (in its language) says only that the image could not be had:
    // krb says it in its own words.
    if (!failure.empty()) {
        if (!kelvopp::IsPlainImageAddress(address) && report.levels == 0) {
            return fail(kName, "cannot print " + address + ": the image was not found", kExitFailure);
        }
        return fail(
            kName, "cannot print " + address + ": the print control could not print it", kExitFailure);
    }
    if (!document || document->pages == 0 || document->path != pdf)
        return fail(kName, "nothing was printed", kExitFailure);
    if (report.failed_tiles > 0)
        return fail(kName,
            "printed " + address + " incompletely: " + unread_tiles_text(report.failed_tiles, report.tiles)
                + " (white in " + std::string(*output) + ")",
            kExitFailure);
    return kExitOk;
}

} // namespace

extern Command const kPrintCommand = {
    kName,
    "print an image on one page into a PDF file",
    "usage: krb print ADDRESS -o FILE [--mode 0|1|2] [--timeout SECONDS]\n\n"
    "Prints the image at ADDRESS on one page, fitted to the page, through the page-print\n"
    "control, into the PDF file FILE. A plain image file (.bmp, .jpg, .png) is downloaded\n"
    "over HTTP and printed (a local one krb serves to the control itself, on 127.0.0.1, for\n"
    "the length of the print); any other address is printed as a tiled image at the largest\n"
    "level that fits. --mode 1 prints the left half, 2 the right half, 0 (the default) the\n"
    "whole image.\n"
    "The printer is the default printer of the settings store (a PDF printer, A4, 300 dpi).\n"
    "Tiles that cannot be read print white: the page is written, and the status is 1 with\n"
    "the number of tiles that failed. A tile that fails in a way that may pass (it does not\n"
    "decode, a 5xx answer, a reset connection, an answer cut short) is read again after\n"
    "pauses of 0.25, 0.5 and 1 s, then once more at once, before it counts as failed; one\n"
    "the server does not have (404 and the other 4xx answers but 408 and 429) is asked once.\n"
    "\n--timeout SECONDS is how long krb waits for the print to end (120 unless given); a\n"
    "print that takes longer is given up: FILE is not written, and krb ends with a message\n"
    "and status 1. A server that sends the image too slowly (nothing for the loaders'\n"
    "receive time-out, or less than 64 bytes a second over it) ends the print sooner, with a\n"
    "message that it timed out.\n",
    run,
};

} // namespace krb
