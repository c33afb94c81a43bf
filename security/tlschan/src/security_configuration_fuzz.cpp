// libFuzzer target over the security configuration reader: any input either
// loads or is refused with an exception, never more; what loads answers its
// look-ups consistently with the input that described it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ara/log/logging.h"
#include "security_configuration.h"

namespace {

using nx::tls_manager_botan::Domain;
using nx::tls_manager_botan::Security_configuration;

void check_loaded(const Security_configuration& configuration, const nlohmann::json& root)
{
    // Every stored range answers for both of its ends with its own level:
    // the ranges are disjoint, so no other range may claim them.
    for (const auto& entry : root.at("PortToSecurityLevelMapping")) {
        const auto low = entry.at("LowRange").get<std::uint16_t>();
        const auto high = entry.at("HighRange").get<std::uint16_t>();
        const auto level = nx::tls_manager_botan::helpers::get_seclevel_from_string(entry.at("Security"));
        if (low <= high &&
            (configuration.get_security_level(low) != level || configuration.get_security_level(high) != level)) {
            std::abort();
        }
    }
    // A configured pair always has a key, in either order.
    for (const auto& entry : root.at("DomainCombinationToKeyNameMapping")) {
        const Domain first(entry.at("Domain_1").get<std::string>());
        const Domain second(entry.at("Domain_2").get<std::string>());
        if (first.is_valid() && second.is_valid() &&
            (!configuration.find_key_id(first, second, 1) || !configuration.find_key_id(second, first, 1))) {
            std::abort();
        }
    }
    const std::uint8_t address[16] = {};
    for (std::size_t length = 0; length <= 16; ++length) {
        (void)configuration.find_domain(address, length, 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        ara::log::InitLogging("FUZZ", "fuzz target", ara::log::LogLevel::kOff, ara::log::LogMode::kConsole);
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::istringstream input(text);
        const Security_configuration configuration(input);
        std::istringstream again(text);
        nlohmann::json root;
        again >> root;
        check_loaded(configuration, root);
    } catch (const std::exception&) {
        // Refused: that is all a bad file may cause.
    }
    return 0;
}
