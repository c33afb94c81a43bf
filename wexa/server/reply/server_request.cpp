/*
 * Streams a request as its ToString text, returning the stream for chaining.
 */
#include "wexa/server_request.h"

#include <ostream>

namespace wexa {

std::ostream& operator<<(std::ostream& out, const ServerRequest& request)
{
    return out << request.ToString();
}

} // namespace wexa
