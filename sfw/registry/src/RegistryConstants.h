#ifndef SFW_REGISTRY_REGISTRYCONSTANTS_H
#define SFW_REGISTRY_REGISTRYCONSTANTS_H

// Where the registry itself is reached, and the URL of a registered service
// that registrations answer with and removals take.

#include <string>

namespace Wexa {
namespace ServiceRegistry {

// The address of every record registered over REST; the host of Location URLs.
extern const std::string SR_LOCALHOST;
// The port text of Location URLs.
extern const std::string SR_PORT;

// "http://[::1]:80/" followed by the id.
std::string serviceLocationUrl(const std::string& id);

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
