/*
 * Puts service URLs together; the brackets are needed because the host is an IPv6 address.
 */
#include "RegistryConstants.h"

namespace Wexa {
namespace ServiceRegistry {

const std::string SR_LOCALHOST = "::1";
const std::string SR_PORT = "80";

std::string serviceLocationUrl(const std::string& id)
{
    return "http://[" + SR_LOCALHOST + "]:" + SR_PORT + "/" + id;
}

}  // namespace ServiceRegistry
}  // namespace Wexa
