#include "dcm/service_handler/read_dtc_information/subfunctions/read_dtc_information_subfunction_factory.h"

#include <optional>

#include "dcm/service_handler/read_dtc_information/subfunctions/report_subfunctions.h"

namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions {

interfaces::Service_handler_subfunction_if*
Read_dtc_information_subfunction_factory::get_subfunction_handler(std::uint8_t sub_function)
{
    std::optional<Kind> kind;
    switch (sub_function) {
    case 0x01:
        kind = Kind::number;
        break;
    case 0x02:
    case 0x0A:
    case 0x0F:
    case 0x13:
    case 0x15:
    case 0x17:
        kind = Kind::list;
        break;
    case 0x06:
    case 0x10:
    case 0x16:
    case 0x19:
        kind = Kind::extended_data;
        break;
    default:
        return nullptr;
    }
    std::lock_guard lock(mutex);
    auto& entry = cache[*kind];
    if (entry == nullptr) {
        switch (*kind) {
        case Kind::number:
            entry = std::make_unique<Report_number_of_dtc>(dem);
            break;
        case Kind::list:
            entry = std::make_unique<Report_dtc_list>(dem);
            break;
        case Kind::extended_data:
            entry = std::make_unique<Report_dtc_extended_data>(dem);
            break;
        }
    }
    return entry.get();
}

} // namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions
