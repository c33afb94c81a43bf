#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "oz/dm/foundation/extension/extension.h"

namespace oz::dm::foundation::extension {

// Base of the objects through which a diagnostic extension plug-in serves a
// routine identifier (RID). The three routine operations take the routine's
// option record and append its status record to `response`; they answer 0
// or a negative response code. `cancel` comes from another thread while an
// operation runs and answers whether it was passed on.
class Extension_routine_control : public Extension {
public:
    using Meta_info = std::map<std::string, std::string>;

    // A sub-function the object does not serve is refused: a positive answer
    // would claim that the routine was stopped or has results.
    virtual std::uint8_t start(std::vector<std::uint8_t>& request, const Meta_info& meta_info,
                               std::vector<std::uint8_t>& response)
    {
        return not_served(request, meta_info, response);
    }
    virtual std::uint8_t stop(std::vector<std::uint8_t>& request, const Meta_info& meta_info,
                              std::vector<std::uint8_t>& response)
    {
        return not_served(request, meta_info, response);
    }
    virtual std::uint8_t request_results(std::vector<std::uint8_t>& request, const Meta_info& meta_info,
                                         std::vector<std::uint8_t>& response)
    {
        return not_served(request, meta_info, response);
    }
    virtual bool cancel(const Meta_info&) { return false; }

    using Extension::stop;

    static constexpr std::uint8_t sub_function_not_supported = 0x12;

private:
    static std::uint8_t not_served(std::vector<std::uint8_t>&, const Meta_info&, std::vector<std::uint8_t>&)
    {
        return sub_function_not_supported;
    }
};

} // namespace oz::dm::foundation::extension
