// Any text as the monitor's configuration: it is refused with the JSON
// layer's exception or turned into observable-reaction pairs; reading the
// pairs never throws, and every pair has a reaction.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "config.h"
#include "system_call.h"

namespace {

class Null_observable final : public platwatch::Observable {
public:
    void mute() override {}
    void unmute() override {}
    void start() override {}
    void stop() override {}
    bool check_api() override { return true; }
    void init_api() override {}
};

struct Null_listener final : platwatch::ObservableListener {
    void on_observable_state(platwatch::Observable&, const std::string&, bool) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Installed before the parse, so that the pairs get a Null_observable and no real check runs.
    platwatch::set_observable_maker([](platwatch::ObservableListener&, std::uint8_t type, std::uint32_t, std::uint32_t,
                                       const std::string& name, std::shared_ptr<platwatch::SystemCallAPI>) {
        // Types above 3 and bad unit names have to be refused before the maker is called. The trap
        // ends the process, which the fuzzer records as a failure for this input.
        if (type > 3 || !platwatch::is_valid_unit_name(name)) {
            __builtin_trap();
        }
        return std::make_shared<Null_observable>();
    });
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    std::shared_ptr<platwatch::TimeDrivenConfigHandler> handler;
    // JsonException is the one accepted refusal; an exception of another type leaves the function
    // and ends the run as a failure.
    try {
        handler = platwatch::TimeDrivenConfigHandler::from_stream(stream, "/bin/RebootKick", nullptr);
    } catch (const platwatch::JsonException&) {
        return 0;
    }
    Null_listener listener;
    // Outside the try block, so here even a JsonException counts as a failure.
    for (const auto& [observable, reaction] : handler->create_observable_reaction_map(listener)) {
        if (!observable || !reaction) {
            __builtin_trap();
        }
    }
    return 0;
}
