// Registry answers as the client reads them: the first byte picks the
// status (307 with a Location, 300 with a body, or another), the rest is the
// Location or the body. A target is only ever a plain http URL with a host;
// everything else is refused by an exception or no target. The record
// separator clean-up removes only 0x1E bytes.

#include "sfw/client/ClientLib.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const int statuses[] = {307, 300, 200, 302};
    const int status = statuses[data[0] % 4];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool ok = false;
    try {
        const Poco::URI target = Wexa::Client::ClientLib::redirectionOf(status, rest, (data[0] & 4) != 0, rest, ok);
        if (!target.empty() && (target.getScheme() != "http" || target.getHost().empty() || !ok)) {
            std::abort();
        }
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }

    std::string cleaned = rest;
    Wexa::Client::ClientLib::cleanJsonString(cleaned);
    size_t at = 0;
    for (char c : rest) {
        if (at < cleaned.size() && cleaned[at] == c) {
            ++at;
        } else if (c != '\x1e') {
            std::abort();
        }
    }
    if (at != cleaned.size()) {
        std::abort();
    }
    return 0;
}
