#pragma once

#include "platform/ui/message.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Message boxes. Headless, a message box is a question put to the host: a hook installed by
// the host program or a test sees every box and answers it. Any thread.
namespace platform::ui {

constexpr std::uint32_t MB_OK = 0x00000000;
constexpr std::uint32_t MB_OKCANCEL = 0x00000001;
constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
constexpr std::uint32_t MB_YESNOCANCEL = 0x00000003;
constexpr std::uint32_t MB_YESNO = 0x00000004;
constexpr std::uint32_t MB_RETRYCANCEL = 0x00000005;
constexpr std::uint32_t MB_ICONHAND = 0x00000010;
constexpr std::uint32_t MB_ICONSTOP = MB_ICONHAND;
constexpr std::uint32_t MB_ICONQUESTION = 0x00000020;
constexpr std::uint32_t MB_ICONEXCLAMATION = 0x00000030;
constexpr std::uint32_t MB_ICONASTERISK = 0x00000040;
constexpr std::uint32_t MB_DEFBUTTON2 = 0x00000100;
constexpr std::uint32_t MB_DEFBUTTON3 = 0x00000200;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct MessageBoxRequest {
    Hwnd owner { Hwnd::null };
    std::string text; // narrow text of the active code page, as given
    std::string caption;
    std::uint32_t type { MB_OK };
};

// Answers a box with an ID value.
using MessageBoxHook = std::function<int(MessageBoxRequest const&)>;

// Installs the hook (empty: none) and answers the previous one.
MessageBoxHook set_message_box_hook(MessageBoxHook hook);

// MessageBoxA: the hook's answer; without a hook, the default button of `type` (so a headless
// run never blocks).
int message_box(Hwnd owner, std::string_view text, std::string_view caption, std::uint32_t type);

} // namespace platform::ui
