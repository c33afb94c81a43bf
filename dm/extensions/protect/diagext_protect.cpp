// libdiagext_protect: the diagnosis-protection identifiers of diagmand, each forwarded to
// one application service of the protection of vehicle diagnosis.

#include <cstdint>
#include <iterator>

#include "oz/dm/extensions/forwarding.h"
#include "qzg/services/diag/d_0174/DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c004/RoutineService_UnlockProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c005/RoutineService_LockProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c007/RoutineService_ResetProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c008/RoutineService_RequestDataOfProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c009/RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis.h"

namespace qzg::services::diag::d_0174 {
class DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis_extension final :
    public oz::dm::extensions::Forwarding_did<DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis,
                                              proxy::DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosisProxy> {};
} // namespace qzg::services::diag::d_0174

namespace qzg::services::diag::r_c004 {
class RoutineService_UnlockProtectionOfVehicleDiagnosis_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_UnlockProtectionOfVehicleDiagnosis,
                                                  proxy::RoutineService_UnlockProtectionOfVehicleDiagnosisProxy> {};
} // namespace qzg::services::diag::r_c004

namespace qzg::services::diag::r_c005 {
class RoutineService_LockProtectionOfVehicleDiagnosis_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_LockProtectionOfVehicleDiagnosis,
                                                  proxy::RoutineService_LockProtectionOfVehicleDiagnosisProxy> {};
} // namespace qzg::services::diag::r_c005

namespace qzg::services::diag::r_c007 {
class RoutineService_ResetProtectionOfVehicleDiagnosis_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_ResetProtectionOfVehicleDiagnosis,
                                                  proxy::RoutineService_ResetProtectionOfVehicleDiagnosisProxy> {};
} // namespace qzg::services::diag::r_c007

namespace qzg::services::diag::r_c008 {
class RoutineService_RequestDataOfProtectionOfVehicleDiagnosis_extension final :
    public oz::dm::extensions::Forwarding_routine<
        RoutineService_RequestDataOfProtectionOfVehicleDiagnosis,
        proxy::RoutineService_RequestDataOfProtectionOfVehicleDiagnosisProxy> {};
} // namespace qzg::services::diag::r_c008

namespace qzg::services::diag::r_c009 {
class RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis_extension final :
    public oz::dm::extensions::Forwarding_routine<
        RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis,
        proxy::RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosisProxy> {};
} // namespace qzg::services::diag::r_c009

namespace {

using oz::dm::extensions::make_object;
using oz::dm::foundation::extension::Extension_data_identifier;
using oz::dm::foundation::extension::Extension_routine_control;

constexpr std::uint16_t dids[] = {0x0174};
constexpr std::uint16_t rids[] = {0xC004, 0xC005, 0xC007, 0xC008, 0xC009};

} // namespace

extern "C" const std::uint16_t* get_did_info(std::uint16_t* count)
{
    *count = static_cast<std::uint16_t>(std::size(dids));
    return dids;
}

extern "C" const std::uint16_t* get_rid_info(std::uint16_t* count)
{
    *count = static_cast<std::uint16_t>(std::size(rids));
    return rids;
}

extern "C" Extension_data_identifier* construct_extension_did(std::uint16_t id)
{
    switch (id) {
    case 0x0174:
        return make_object<
            qzg::services::diag::d_0174::DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis_extension>();
    default:
        return nullptr;
    }
}

extern "C" void destroy_extension_did(Extension_data_identifier* object) { oz::dm::extensions::destroy_object(object); }

extern "C" Extension_routine_control* construct_extension_rid(std::uint16_t id)
{
    switch (id) {
    case 0xC004:
        return make_object<qzg::services::diag::r_c004::RoutineService_UnlockProtectionOfVehicleDiagnosis_extension>();
    case 0xC005:
        return make_object<qzg::services::diag::r_c005::RoutineService_LockProtectionOfVehicleDiagnosis_extension>();
    case 0xC007:
        return make_object<qzg::services::diag::r_c007::RoutineService_ResetProtectionOfVehicleDiagnosis_extension>();
    case 0xC008:
        return make_object<
            qzg::services::diag::r_c008::RoutineService_RequestDataOfProtectionOfVehicleDiagnosis_extension>();
    case 0xC009:
        return make_object<
            qzg::services::diag::r_c009::RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis_extension>();
    default:
        return nullptr;
    }
}

extern "C" void destroy_extension_rid(Extension_routine_control* object) { oz::dm::extensions::destroy_object(object); }
