#include "consistency/location_consistency.h"

#include "ara/log/logging.h"

namespace ara::ucm::fs {

bool check_location_consistency(const Installer_configuration&)
{
    ara::log::LogWarn() << "Location consistency check is not available in this build; A/B locations not compared";
    return true;
}

bool repair_locations(const Installer_configuration&)
{
    ara::log::LogError() << "Location repair is not available in this build";
    return false;
}

} // namespace ara::ucm::fs
