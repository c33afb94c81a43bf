// libdiagext_emmc: the storage-statistics identifiers of diagmand, each forwarded to
// one application service of the eMMC statistics applications.

#include <cstdint>
#include <iterator>

#include "oz/dm/extensions/forwarding.h"
#include "qzg/services/diag/d_17f0/DataIdentifier_EMMCStatisticsAdaptive.h"
#include "qzg/services/diag/d_17f2/DataIdentifier_EMMCBudgetExceedance.h"

namespace qzg::services::diag::d_17f0 {
class DataIdentifier_EMMCStatisticsAdaptive_extension final :
    public oz::dm::extensions::Forwarding_did<DataIdentifier_EMMCStatisticsAdaptive,
                                              proxy::DataIdentifier_EMMCStatisticsAdaptiveProxy> {};
} // namespace qzg::services::diag::d_17f0

namespace qzg::services::diag::d_17f2 {
class DataIdentifier_EMMCBudgetExceedance_extension final :
    public oz::dm::extensions::Forwarding_did<DataIdentifier_EMMCBudgetExceedance,
                                              proxy::DataIdentifier_EMMCBudgetExceedanceProxy> {};
} // namespace qzg::services::diag::d_17f2

namespace {

using oz::dm::extensions::make_object;
using oz::dm::foundation::extension::Extension_data_identifier;
using oz::dm::foundation::extension::Extension_routine_control;

constexpr std::uint16_t dids[] = {0x17F0, 0x17F2};

} // namespace

extern "C" const std::uint16_t* get_did_info(std::uint16_t* count)
{
    *count = static_cast<std::uint16_t>(std::size(dids));
    return dids;
}

extern "C" const std::uint16_t* get_rid_info(std::uint16_t* count)
{
    *count = 0;
    return nullptr;
}

extern "C" Extension_data_identifier* construct_extension_did(std::uint16_t id)
{
    switch (id) {
    case 0x17F0:
        return make_object<qzg::services::diag::d_17f0::DataIdentifier_EMMCStatisticsAdaptive_extension>();
    case 0x17F2:
        return make_object<qzg::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance_extension>();
    default:
        return nullptr;
    }
}

extern "C" void destroy_extension_did(Extension_data_identifier* object) { oz::dm::extensions::destroy_object(object); }
