/*
 * Carries calls to an object onto the thread that opened the channel, through a hidden window of
 * that thread. open registers the window class once, records the owner thread and the raw object
 * pointer in the shared State, and gives ownership of the object only to a Holder captured by the
 * window procedure. call runs the body directly on the owner thread; any other thread sends
 * kCallMessage with a CallRecord, and the procedure writes the result into it. close makes the
 * procedure handle WM_CLOSE, which clears both pointers, releases the object on the owner thread
 * and destroys the window.
 */
#include "platform/com/apartment.h"

#include "platform/base/thread.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

#include <mutex>

namespace platform::com::detail {

namespace {

constexpr std::string_view kWindowClass = "platform.com.apartment";
constexpr ui::UINT kCallMessage = ui::WM_APP + 0x3A0;

struct CallRecord {
    std::function<HRESULT(void*)> const* body;
    // If the window procedure never handles the record, the caller reads this default.
    HRESULT result { RPC_E_DISCONNECTED };
};

// Any exception from the body becomes RPC_E_SERVERFAULT, so it never crosses the window procedure
// or reaches the caller.
HRESULT run_body(std::function<HRESULT(void*)> const& body, void* object)
{
    try {
        return body(object);
    } catch (...) {
        return RPC_E_SERVERFAULT;
    }
}

} // namespace

struct ApartmentChannel::State {
    ui::Hwnd window { ui::Hwnd::null };
    std::uint32_t owner_thread { 0 };
    // The object, for calls made on the owner thread itself; null once closed. Touched only
    // on the owner thread.
    void* object { nullptr };
};

std::shared_ptr<ApartmentChannel> ApartmentChannel::open(std::shared_ptr<void> object)
{
    // call_once registers the class a single time per process, even when several threads open
    // channels at once.
    static std::once_flag registered;
    std::call_once(registered, [] {
        ui::WindowClass window_class;
        window_class.name = std::string(kWindowClass);
        ui::register_class(window_class);
    });
    auto state = std::make_shared<State>();
    state->owner_thread = base::current_thread_id();
    state->object = object.get();
    // Only the window's procedure owns the object, so that it is released on the owner
    // thread: when the window closes, or when the owner thread ends and its windows go.
    struct Holder {
        std::shared_ptr<void> object;
    };
    auto holder = std::make_shared<Holder>(Holder { std::move(object) });
    ui::CreateWindowParams params;
    params.class_name = std::string(kWindowClass);
    // The procedure shares `state` and owns `holder`, so the object lives exactly as long as the
    // procedure, or until WM_CLOSE.
    params.proc = [state, holder](
                      ui::Hwnd hwnd, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam) -> ui::LRESULT {
        if (message == kCallMessage) {
            // lparam is the address of a CallRecord on the sending thread's stack; it stays valid
            // because send_message returns only after this handler does.
            auto* record = reinterpret_cast<CallRecord*>(lparam);
            record->result
                = holder->object ? run_body(*record->body, holder->object.get()) : RPC_E_DISCONNECTED;
            return 0;
        }
        if (message == ui::WM_CLOSE) {
            // Cleared first, so that later direct calls on the owner thread also answer
            // RPC_E_DISCONNECTED.
            state->object = nullptr;
            holder->object.reset();
            ui::destroy_window(hwnd);
            return 0;
        }
        return ui::def_window_proc(hwnd, message, wparam, lparam);
    };
    state->window = ui::create_window(params);
    return std::shared_ptr<ApartmentChannel>(new ApartmentChannel(std::move(state)));
}

ApartmentChannel::ApartmentChannel(std::shared_ptr<State> state)
    : m_state(std::move(state))
{ }

ApartmentChannel::~ApartmentChannel() = default;

HRESULT ApartmentChannel::call(std::function<HRESULT(void*)> const& body)
{
    if (base::current_thread_id() == m_state->owner_thread)
        return m_state->object ? run_body(body, m_state->object) : RPC_E_DISCONNECTED;
    CallRecord record { &body };
    // The result is read only after send_message returns, so the procedure has already written it.
    ui::send_message(m_state->window, kCallMessage, 0, reinterpret_cast<ui::LPARAM>(&record));
    return record.result;
}

void ApartmentChannel::close()
{
    // On the owner thread, sending releases the object before close returns; elsewhere, posting
    // lets the closing thread go on without waiting for the owner.
    if (base::current_thread_id() == m_state->owner_thread) {
        ui::send_message(m_state->window, ui::WM_CLOSE, 0, 0);
    } else {
        ui::post_message(m_state->window, ui::WM_CLOSE, 0, 0);
    }
}

} // namespace platform::com::detail
