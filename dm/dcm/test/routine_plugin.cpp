// Test-only diagnostic extension plug-in: routine 0xBEEF for diagmand's
// end-to-end test. Start answers with its option record reversed (after
// 600 ms when the record is the single byte FF, so that the tester sees
// responses pending, after 1.5 s when it is FE, so that a second tester
// finds the routine busy, and after 4 s, ignoring the cancel, when it is
// FD, so that the responses pending of the default session run out); stop
// refuses with 0x22. Not installed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "oz/dm/foundation/extension/extension_data_identifier.h"
#include "oz/dm/foundation/extension/extension_routine_control.h"

namespace {

using namespace oz::dm::foundation::extension;

constexpr std::uint16_t rids[] = {0xBEEF};

class Routine final : public Extension_routine_control {
public:
    void start_find_service(const std::string&) override {}
    void stop() override {}
    std::uint8_t start(std::vector<std::uint8_t>& request, const Meta_info&, std::vector<std::uint8_t>& response) override
    {
        if (request == std::vector<std::uint8_t>{0xFF}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        } else if (request == std::vector<std::uint8_t>{0xFE}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        } else if (request == std::vector<std::uint8_t>{0xFD}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        }
        response.assign(request.rbegin(), request.rend());
        return 0;
    }
    std::uint8_t stop(std::vector<std::uint8_t>&, const Meta_info&, std::vector<std::uint8_t>&) override
    {
        return 0x22;
    }
    // Results are refused by the base.
};

} // namespace

extern "C" const std::uint16_t* get_did_info(std::uint16_t* count)
{
    *count = 0;
    return nullptr;
}

extern "C" const std::uint16_t* get_rid_info(std::uint16_t* count)
{
    *count = 1;
    return rids;
}

extern "C" Extension_data_identifier* construct_extension_did(std::uint16_t) { return nullptr; }
extern "C" void destroy_extension_did(Extension_data_identifier* object) { delete object; }
extern "C" Extension_routine_control* construct_extension_rid(std::uint16_t rid)
{
    return rid == 0xBEEF ? new Routine : nullptr;
}
extern "C" void destroy_extension_rid(Extension_routine_control* object) { delete object; }
