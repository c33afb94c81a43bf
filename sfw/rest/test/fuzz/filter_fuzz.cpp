// The JSON query filter over arbitrary JSON and queries: the first line is
// the request target, the rest a JSON array. The filter never changes its
// input, and its output is never longer than its input.

#include "sfw/rest/Command/QueryFilterJSON.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    if (newline == std::string::npos) {
        return 0;
    }
    Poco::JSON::Array::Ptr input;
    try {
        const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(text.substr(newline + 1));
        if (parsed.type() != typeid(Poco::JSON::Array::Ptr)) {
            return 0;
        }
        input = parsed.extract<Poco::JSON::Array::Ptr>();
    } catch (const Poco::Exception&) {
        return 0;
    }
    std::ostringstream before;
    input->stringify(before, 0, -1);
    try {
        const Wexa::Command::RequestBase request{Poco::URI("/svc/res?" + text.substr(0, newline))};
        Poco::JSON::Array out;
        Poco::JSON::Object::Ptr paging;
        Wexa::Command::QueryFilterJSON().filterJSONArrayByQuery(*input, request, out, paging);
        if (out.size() > input->size()) {
            std::abort();
        }
        if (input->size() > 0) {
            if (const auto object = input->getObject(0)) {
                Poco::JSON::Object single;
                Wexa::Command::QueryFilterJSON().filterJSONObjectByQuery(*object, request, single);
            }
        }
    } catch (const Poco::SyntaxException&) {
        return 0;
    }
    std::ostringstream after;
    input->stringify(after, 0, -1);
    if (after.str() != before.str()) {
        std::abort();
    }
    return 0;
}
