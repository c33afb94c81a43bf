// libdiagext_keys: the key-management identifiers of diagmand, each forwarded to
// one application service of the vehicle key-management application.

#include <cstdint>
#include <iterator>

#include "oz/dm/extensions/forwarding.h"
#include "qzg/services/diag/d_2c60/DataIdentifier_TolmKeyList.h"
#include "qzg/services/diag/d_2c57/DataIdentifier_TolmMissingKeyHistory.h"
#include "qzg/services/diag/d_2c56/DataIdentifier_TolmTrainingCounter.h"
#include "qzg/services/diag/d_2c55/DataIdentifier_TolmTolmvin.h"
#include "qzg/services/diag/r_c00b/RoutineService_TolmCheckVerificationHash.h"
#include "qzg/services/diag/r_c00c/RoutineService_TolmGetIdentityHash.h"
#include "qzg/services/diag/r_c00d/RoutineService_TolmGetPssHash.h"
#include "qzg/services/diag/r_c00f/RoutineService_TolmGetState.h"
#include "qzg/services/diag/r_c00a/RoutineService_TolmHandleDownloadcontainer.h"
#include "qzg/services/diag/r_0648/RoutineService_TolmDebug.h"

namespace qzg::services::diag::r_0648 {
class RoutineService_TolmDebug_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_TolmDebug, proxy::RoutineService_TolmDebugProxy> {};
} // namespace qzg::services::diag::r_0648

namespace qzg::services::diag::d_2c55 {
class DataIdentifier_TolmTolmvin_extension final :
    public oz::dm::extensions::Forwarding_did<DataIdentifier_TolmTolmvin, proxy::DataIdentifier_TolmTolmvinProxy> {};
} // namespace qzg::services::diag::d_2c55

namespace qzg::services::diag::d_2c56 {
class DataIdentifier_TolmTrainingCounter_extension final :
    public oz::dm::extensions::Forwarding_did<DataIdentifier_TolmTrainingCounter,
                                              proxy::DataIdentifier_TolmTrainingCounterProxy> {};
} // namespace qzg::services::diag::d_2c56

namespace qzg::services::diag::d_2c57 {
class DataIdentifier_TolmMissingKeyHistory_extension final :
    public oz::dm::extensions::Forwarding_did<DataIdentifier_TolmMissingKeyHistory,
                                              proxy::DataIdentifier_TolmMissingKeyHistoryProxy> {};
} // namespace qzg::services::diag::d_2c57

namespace qzg::services::diag::d_2c60 {
class DataIdentifier_TolmKeyList_extension final :
    public oz::dm::extensions::Forwarding_did<DataIdentifier_TolmKeyList, proxy::DataIdentifier_TolmKeyListProxy> {};
} // namespace qzg::services::diag::d_2c60

namespace qzg::services::diag::r_c00a {
class RoutineService_TolmHandleDownloadcontainer_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_TolmHandleDownloadcontainer,
                                                  proxy::RoutineService_TolmHandleDownloadcontainerProxy> {};
} // namespace qzg::services::diag::r_c00a

namespace qzg::services::diag::r_c00b {
class RoutineService_TolmCheckVerificationHash_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_TolmCheckVerificationHash,
                                                  proxy::RoutineService_TolmCheckVerificationHashProxy> {};
} // namespace qzg::services::diag::r_c00b

namespace qzg::services::diag::r_c00c {
class RoutineService_TolmGetIdentityHash_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_TolmGetIdentityHash,
                                                  proxy::RoutineService_TolmGetIdentityHashProxy> {};
} // namespace qzg::services::diag::r_c00c

namespace qzg::services::diag::r_c00d {
class RoutineService_TolmGetPssHash_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_TolmGetPssHash,
                                                  proxy::RoutineService_TolmGetPssHashProxy> {};
} // namespace qzg::services::diag::r_c00d

namespace qzg::services::diag::r_c00f {
class RoutineService_TolmGetState_extension final :
    public oz::dm::extensions::Forwarding_routine<RoutineService_TolmGetState,
                                                  proxy::RoutineService_TolmGetStateProxy> {};
} // namespace qzg::services::diag::r_c00f

namespace {

using oz::dm::extensions::make_object;
using oz::dm::foundation::extension::Extension_data_identifier;
using oz::dm::foundation::extension::Extension_routine_control;

constexpr std::uint16_t dids[] = {0x2C60, 0x2C57, 0x2C56, 0x2C55};
constexpr std::uint16_t rids[] = {0xC00B, 0xC00C, 0xC00D, 0xC00F, 0xC00A, 0x0648};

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
    case 0x2C60:
        return make_object<qzg::services::diag::d_2c60::DataIdentifier_TolmKeyList_extension>();
    case 0x2C57:
        return make_object<qzg::services::diag::d_2c57::DataIdentifier_TolmMissingKeyHistory_extension>();
    case 0x2C56:
        return make_object<qzg::services::diag::d_2c56::DataIdentifier_TolmTrainingCounter_extension>();
    case 0x2C55:
        return make_object<qzg::services::diag::d_2c55::DataIdentifier_TolmTolmvin_extension>();
    default:
        return nullptr;
    }
}

extern "C" void destroy_extension_did(Extension_data_identifier* object) { oz::dm::extensions::destroy_object(object); }

extern "C" Extension_routine_control* construct_extension_rid(std::uint16_t id)
{
    switch (id) {
    case 0xC00B:
        return make_object<qzg::services::diag::r_c00b::RoutineService_TolmCheckVerificationHash_extension>();
    case 0xC00C:
        return make_object<qzg::services::diag::r_c00c::RoutineService_TolmGetIdentityHash_extension>();
    case 0xC00D:
        return make_object<qzg::services::diag::r_c00d::RoutineService_TolmGetPssHash_extension>();
    case 0xC00F:
        return make_object<qzg::services::diag::r_c00f::RoutineService_TolmGetState_extension>();
    case 0xC00A:
        return make_object<qzg::services::diag::r_c00a::RoutineService_TolmHandleDownloadcontainer_extension>();
    case 0x0648:
        return make_object<qzg::services::diag::r_0648::RoutineService_TolmDebug_extension>();
    default:
        return nullptr;
    }
}

extern "C" void destroy_extension_rid(Extension_routine_control* object) { oz::dm::extensions::destroy_object(object); }
