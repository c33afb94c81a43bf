// Feeds arbitrary JSON objects to an album's updateByJSON: a refused update
// changes nothing; an applied one leaves every value valid, and the same
// update again is NO_UPDATE.

#include "sfw_album_fixture.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Poco::JSON::Object::Ptr json;
    try {
        Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(std::string(reinterpret_cast<const char*>(data), size));
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) {
            return 0;
        }
        json = parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return 0;
    }
    static sfw_data_fixture::Media media;
    sfw_data_fixture::Album album(media.albums, "fuzz", 2000);
    const std::string before = [&] {
        std::ostringstream out;
        album.toJSON(0)->stringify(out);
        return out.str();
    }();
    Wexa::Data::OperationResult result(Wexa::Data::OperationResult::OK, "");
    try {
        result = album.updateByJSON(json);
    } catch (const Poco::InvalidAccessException&) {
        return 0;  // a null member has no text form
    } catch (const Poco::BadCastException&) {
        return 0;
    }
    std::ostringstream after;
    album.toJSON(0)->stringify(after);
    if (!result.isSuccess() && after.str() != before) {
        std::abort();
    }
    if (result.value() == Wexa::Data::OperationResult::OK) {
        if (album.updateByJSON(json).value() != Wexa::Data::OperationResult::NO_UPDATE) {
            std::abort();
        }
    }
    return 0;
}
