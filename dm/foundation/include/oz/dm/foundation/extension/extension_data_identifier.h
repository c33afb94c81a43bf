#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "oz/dm/foundation/extension/extension.h"

namespace oz::dm::foundation::extension {

// Base of the objects through which a diagnostic extension plug-in serves a
// data identifier (DID). Every operation answers 0 (positive) or the
// negative response code; on 0 `read` has appended the data record. `cancel`
// comes from another thread while `read` or `write` runs and answers whether
// it was passed on.
class Extension_data_identifier : public Extension {
public:
    using Meta_info = std::map<std::string, std::string>;

    // A DID whose object does not serve the operation is out of range for it:
    // answering success would tell the tester that data was read or written.
    virtual std::uint8_t read(const Meta_info& meta_info, std::vector<std::uint8_t>& data)
    {
        return not_served(meta_info, data);
    }
    virtual std::uint8_t write(const Meta_info& meta_info, std::vector<std::uint8_t>& data)
    {
        return not_served(meta_info, data);
    }
    virtual bool cancel(const Meta_info&) { return false; }

    static constexpr std::uint8_t request_out_of_range = 0x31;

private:
    static std::uint8_t not_served(const Meta_info&, std::vector<std::uint8_t>&) { return request_out_of_range; }
};

} // namespace oz::dm::foundation::extension
