#include "dem/data_elements/data_element_handler.h"
#include "dem/dtc/dtc.h"

namespace oz::dm::dem {

void Internal_data_element_handler::read_value(const Dtc& dtc, foundation::serialize::Serialized_data& out) const
{
    out.error = false;
    if (kind <= 2) {
        out.serialize(dtc.get_aging_data(kind));
    } else if (kind == 3) {
        out.serialize(dtc.get_occurrence_counter());
    } else {
        out.serialize(dtc.get_priority());
    }
}

} // namespace oz::dm::dem
