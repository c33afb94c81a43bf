#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace oz::dm::foundation::extension {

// Base of the objects through which a diagnostic extension plug-in serves a
// routine identifier. The three routine operations take the routine's option
// record and fill `response` with its status record; they answer 0 or a
// negative response code. `cancel` asks a running operation of the same
// object to end early; its result carries no meaning. The defaults do
// nothing and succeed.
class Extension_routine_control {
public:
    using Meta_info = std::map<std::string, std::string>;

    virtual ~Extension_routine_control() = default;
    virtual std::uint8_t start(std::vector<std::uint8_t>&, const Meta_info&, std::vector<std::uint8_t>&) { return 0; }
    virtual std::uint8_t stop(std::vector<std::uint8_t>&, const Meta_info&, std::vector<std::uint8_t>&) { return 0; }
    virtual std::uint8_t request_results(std::vector<std::uint8_t>&, const Meta_info&, std::vector<std::uint8_t>&)
    {
        return 0;
    }
    virtual std::uint8_t cancel(const Meta_info&) { return 0; }
};

} // namespace oz::dm::foundation::extension
