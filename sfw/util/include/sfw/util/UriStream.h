#ifndef SFW_UTIL_URISTREAM_H
#define SFW_UTIL_URISTREAM_H

#include <Poco/URI.h>

#include <ostream>

namespace Poco {

// Writes the URI's text form (found by argument lookup in Poco's namespace).
inline std::ostream& operator<<(std::ostream& out, const URI& uri)
{
    return out << uri.toString();
}

}  // namespace Poco

#endif
