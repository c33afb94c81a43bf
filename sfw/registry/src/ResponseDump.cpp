#include "ResponseDump.h"

#include <Poco/Net/HTTPResponse.h>

namespace Wexa {
namespace ServiceRegistry {

std::ostream& operator<<(std::ostream& out, const Poco::Net::HTTPResponse& response)
{
    if (response.empty()) {
        return out;
    }
    out << "{";
    bool first = true;
    for (const auto& field : response) {
        out << (first ? "" : ", ") << "\"" << field.first << "\"=\"" << field.second << "\"";
        first = false;
    }
    return out << "}";
}

}  // namespace ServiceRegistry
}  // namespace Wexa
