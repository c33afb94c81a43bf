/*
 * Puts both numbers and both names into one line, such as id=7 upper_bound=4 service=svc / 1; the
 * range itself is not checked here.
 */
#include "id_check.h"

namespace oz::com::connector {

std::string invalid_id_detail(std::uint16_t id, std::uint16_t upper_bound, const std::string& service_id,
                              const std::string& instance_id)
{
    std::string detail = "id=";
    detail += std::to_string(id);
    detail += " upper_bound=";
    detail += std::to_string(upper_bound);
    detail += " service=";
    detail += service_id;
    detail += " / ";
    detail += instance_id;
    return detail;
}

} // namespace oz::com::connector
