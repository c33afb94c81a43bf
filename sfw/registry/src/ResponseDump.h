#ifndef SFW_REGISTRY_RESPONSEDUMP_H
#define SFW_REGISTRY_RESPONSEDUMP_H

// The header fields of an answer for trace lines: {"A"="1", "B"="2"};
// nothing at all for an answer without fields.

#include <ostream>

namespace Poco {
namespace Net {
class HTTPResponse;
}
}  // namespace Poco

namespace Wexa {
namespace ServiceRegistry {

std::ostream& operator<<(std::ostream& out, const Poco::Net::HTTPResponse& response);

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
