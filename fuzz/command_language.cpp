// Arbitrary text to the viewer's command language (Execute) on a control hosted in a window,
// with a small pyramid loaded (two levels of raw 64-pixel tiles written to a temporary folder
// at start-up), so that the scroller, the markup script, the resampler and "sys" all see an
// image. The text is read as UTF-16 pairs of bytes when the first byte is odd, else byte by
// byte. After each run the scroller's timer steps are driven at once (on a clock that races
// ahead), the view is painted, and the scroller's list and the markup figures are emptied.
#include "foundation/codecs/tile_path.h"
#include "fuzz/wide_text.h"
#include "platform/ui/input.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_styles.h"
#include "viewer/control/ka_viewer_core.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ui = platform::ui;

namespace {

constexpr std::uint32_t kTile = 64;

void write_file(std::filesystem::path const& path, std::vector<std::uint8_t> const& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

// A pyramid of two levels (50 x 40 in one tile, 100 x 80 in four) without a header: the info
// file and raw tiles without a GUID. Answers the folder.
std::filesystem::path write_pyramid()
{
    char pattern[] = "/tmp/fuzz-command-language-XXXXXX";
    char const* made = mkdtemp(pattern);
    if (!made) std::abort();
    // The folder goes when the run ends.
    static std::filesystem::path const root = made;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    std::filesystem::path const folder = root / "pic";
    struct Level {
        std::uint32_t width, height, columns, rows;
    };
    Level const levels[] = { { 50, 40, 1, 1 }, { 100, 80, 2, 2 } };
    std::vector<std::uint8_t> info;
    auto put = [&info](std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            info.push_back(std::uint8_t(value >> (8 * i)));
    };
    put(2, 4);
    put(kTile, 2);
    put(kTile, 2);
    for (auto const& l : levels) {
        put(l.width, 4);
        put(l.height, 4);
        put(l.columns, 2);
        put(l.rows, 2);
        put(0, 4);
    }
    write_file(folder / "pic.IMI", info);
    std::uint32_t const stride = (kTile * 3 + 3) & ~3u;
    for (std::uint32_t level = 0; level < 2; ++level)
        for (std::uint32_t y = 0; y < levels[level].rows; ++y)
            for (std::uint32_t x = 0; x < levels[level].columns; ++x) {
                std::vector<std::uint8_t> tile { 'R', 'd', 'a', 'W', 0 };
                for (std::uint32_t row = 0; row < kTile; ++row)
                    for (std::uint32_t i = 0; i < stride; ++i)
                        tile.push_back(std::uint8_t((row * 3 + i + x * 50 + y * 90 + level * 20) & 255));
                write_file(folder / TilePath(level, std::uint16_t(x), std::uint16_t(y), 2), tile);
            }
    return folder;
}

class Viewer final : public CKaViewerCore { };

// The control in a top-level window, loaded once for the whole run.
struct Hosted {
    Hosted()
    {
        ui::set_message_box_hook([](ui::MessageBoxRequest const&) { return ui::IDOK; });
        ui::WindowClass c;
        c.name = "FuzzCommandLanguageHost";
        ui::register_class(c);
        viewer.FinalConstruct();
        viewer.SetClock([this] { return now += 0.05; });
        ui::CreateWindowParams params;
        params.class_name = c.name;
        params.style = ui::WS_VISIBLE;
        params.rect = { 0, 0, 200, 150 };
        params.proc = [this](ui::Hwnd w, ui::UINT m, ui::WPARAM wp, ui::LPARAM lp) -> ui::LRESULT {
            if (m == ui::WM_PAINT) {
                auto info = ui::begin_paint(w);
                if (info.dc) viewer.OnDraw(*info.dc, info.region.rects());
                ui::end_paint(w, info);
                return 0;
            }
            ui::LRESULT result = 0;
            if (viewer.ProcessWindowMessage(w, m, wp, lp, result)) return result;
            return ui::def_window_proc(w, m, wp, lp);
        };
        window = ui::create_window(params);
        std::string const address = write_pyramid().string();
        viewer.put_ImageURL(CnString(address.c_str()).to_wide().c_str());
        viewer.UpdateImage();
        ui::run_until([this] { return viewer.renderer().HasImage(); }, std::chrono::seconds(20));
        if (!viewer.renderer().HasImage()) std::abort();
        viewer.put_RmMode(true);
        // A blocking scroller run ends after its first step.
        ui::set_key_state(ui::VK_ESCAPE, ui::KeyState::Down);
    }

    double now { 0 };
    Viewer viewer;
    ui::Hwnd window { ui::Hwnd::null };
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0 || size > 1 << 14) return 0;
    static Hosted* const hosted = new Hosted;
    std::u16string const text = fuzz_text::wide_text(data, size);
    std::u16string reply;
    hosted->viewer.Execute(text.c_str(), reply);
    for (int i = 0; i < 64 && hosted->viewer.timer('D').is_running(); ++i)
        ui::send_message(hosted->window, ui::WM_TIMER, hosted->viewer.timer('D').id(), 0);
    ui::invalidate_rect(hosted->window, std::nullopt, ui::Erase::No);
    ui::update_window(hosted->window);
    hosted->viewer.Execute(u"scroller clear;resampler en default;resampler sh default", reply);
    hosted->viewer.Execute(u"uf clear", reply);
    return 0;
}
