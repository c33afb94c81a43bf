// libdiagext_flash: the programming and update identifiers of diagmand, each forwarded to
// one application service of the programming and update applications.

#include <cstdint>
#include <iterator>

#include "oz/dm/extensions/forwarding.h"
#include "qzg/services/diag/r_0202/RoutineService_CheckMemory.h"
#include "qzg/services/diag/r_ff01/RoutineService_CheckProgrammingDependencies.h"
#include "qzg/services/diag/r_0203/RoutineService_CheckProgrammingPreconditions.h"
#include "qzg/services/diag/r_c00e/RoutineService_CheckUpdate.h"
#include "qzg/services/diag/r_ff00/RoutineService_EraseMemory.h"
#include "qzg/services/diag/r_c010/RoutineService_StartUpdate.h"

namespace qzg::services::diag::r_0202 {
class RoutineService_CheckMemory_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_CheckMemory, proxy::RoutineService_CheckMemoryProxy> {
};
} // namespace qzg::services::diag::r_0202

namespace qzg::services::diag::r_0203 {
class RoutineService_CheckProgrammingPreconditions_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_CheckProgrammingPreconditions,
                                                  proxy::RoutineService_CheckProgrammingPreconditionsProxy> {};
} // namespace qzg::services::diag::r_0203

namespace qzg::services::diag::r_c00e {
class RoutineService_CheckUpdate_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_CheckUpdate, proxy::RoutineService_CheckUpdateProxy> {
};
} // namespace qzg::services::diag::r_c00e

namespace qzg::services::diag::r_c010 {
class RoutineService_StartUpdate_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_StartUpdate, proxy::RoutineService_StartUpdateProxy> {
};
} // namespace qzg::services::diag::r_c010

namespace qzg::services::diag::r_ff00 {
class RoutineService_EraseMemory_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_EraseMemory, proxy::RoutineService_EraseMemoryProxy> {
};
} // namespace qzg::services::diag::r_ff00

namespace qzg::services::diag::r_ff01 {
class RoutineService_CheckProgrammingDependencies_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_CheckProgrammingDependencies,
                                                  proxy::RoutineService_CheckProgrammingDependenciesProxy> {};
} // namespace qzg::services::diag::r_ff01

namespace {

using oz::dm::extensions::make_object;
using oz::dm::foundation::extension::Extension_data_identifier;
using oz::dm::foundation::extension::Extension_routine_control;

constexpr std::uint16_t rids[] = {0x0202, 0xFF01, 0x0203, 0xC00E, 0xFF00, 0xC010};

} // namespace

extern "C" const std::uint16_t* get_did_info(std::uint16_t* count)
{
    *count = 0;
    return nullptr;
}

extern "C" const std::uint16_t* get_rid_info(std::uint16_t* count)
{
    *count = static_cast<std::uint16_t>(std::size(rids));
    return rids;
}

extern "C" Extension_routine_control* construct_extension_rid(std::uint16_t id)
{
    switch (id) {
    case 0x0202:
        return make_object<qzg::services::diag::r_0202::RoutineService_CheckMemory_extension>();
    case 0xFF01:
        return make_object<qzg::services::diag::r_ff01::RoutineService_CheckProgrammingDependencies_extension>();
    case 0x0203:
        return make_object<qzg::services::diag::r_0203::RoutineService_CheckProgrammingPreconditions_extension>();
    case 0xC00E:
        return make_object<qzg::services::diag::r_c00e::RoutineService_CheckUpdate_extension>();
    case 0xFF00:
        return make_object<qzg::services::diag::r_ff00::RoutineService_EraseMemory_extension>();
    case 0xC010:
        return make_object<qzg::services::diag::r_c010::RoutineService_StartUpdate_extension>();
    default:
        return nullptr;
    }
}

extern "C" void destroy_extension_rid(Extension_routine_control* object) { oz::dm::extensions::destroy_object(object); }
