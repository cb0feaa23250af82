// Arbitrary bytes as a krb view input script: either a script whose every step is a known
// event with coordinates in range, or one error line naming the file and a line of it.
#include "tools/input_script.h"

#include "platform/ui/message_ids.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    std::string error;
    auto script = krb::parse_input_script("f", text, error);
    if (!script) {
        if (error.rfind("f:", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    if (!error.empty() || script->actions.size() > krb::kMaxScriptActions) std::abort();
    for (auto const& action : script->actions) {
        auto const* step = std::get_if<platform::ui::InputStep>(&action);
        if (!step) continue;
        if (step->client.x < -32768 || step->client.x > 32767 || step->client.y < -32768
            || step->client.y > 32767)
            std::abort();
        if (step->wait.count() < 0 || step->wait.count() > 60000) std::abort();
    }
    return 0;
}
