// Drives the JSON tools with arbitrary text: parsing, the certificate escape
// and its undo, and the bounded replace must never read or write outside the
// text; an escape followed by its undo gives back a text without raw line
// breaks only where the escape put them.

#include "sfw/util/JSONTools.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Poco::JSON::Object::Ptr object;
    try {
        if (Wexa::Util::JSONTools::parseJSONString(text, object) && object.isNull()) {
            std::abort();
        }
    } catch (const Poco::Exception&) {
        // A valid text whose top level is not an object.
    }

    std::string escaped = text;
    Wexa::Util::JSONTools::escapeMultilinesInCertJson(escaped);
    if (escaped.size() > text.size()) {
        std::abort();  // the escape only shortens or keeps
    }
    std::string restored = escaped;
    Wexa::Util::JSONTools::unescapeMultilinesInCertJson(restored);
    if (text.find('\r') == std::string::npos && text.find('#') == std::string::npos && restored != text) {
        std::abort();  // without CR and '#', escape and undo are exact inverses
    }

    if (size >= 2) {
        std::string subject = text.substr(2);
        Wexa::Util::replaceStringInString(subject, text.substr(0, 1), text.substr(1, 1) + "xy", data[0], data[1]);
    }
    return 0;
}
