// The JSON input processor over fuzzed bodies: the first byte picks the
// input context, the rest is the JSON object, processed on a copy of an
// album of the test database (every attribute type, arrays, references).
// The processor answers a rejection, no change or the hook's answer and
// never throws; what it reports as changed are members of the input; and
// the same input once more on the changed object changes nothing.

#include "sfw/db/DataLayer/JSONInputProcessor.h"

#include "../../JSONDataCache/test/cache_fixture.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Wexa::DataLayer::JSONExtractionMap_t;
using Wexa::DataLayer::JSONProcessingContext;
using Wexa::DataLayer::JSONProcessingData;
using Wexa::DBData::XObject;
using Wexa::Mapping::OperationResult;

class Checking_processor : public Wexa::DataLayer::JSONInputProcessor {
public:
    explicit Checking_processor(Wexa::JSONDataCache::JSONDataCache& cache) : m_cache(cache) {}

    OperationResult::Enum processAttributeValues(JSONProcessingContext::Enum, const std::string&, const std::string&,
                                                 XObject&, const Poco::SharedPtr<JSONExtractionMap_t>&) override
    {
        std::abort();
    }
    OperationResult::Enum processAttributeValues(JSONProcessingContext::Enum, const std::string&, const std::string&,
                                                 XObject&, JSONProcessingData& data) override
    {
        if (!data.pExtractionMap || data.pExtractionMap->empty() || data.pObj == nullptr) {
            std::abort();
        }
        for (const auto& entry : *data.pExtractionMap) {
            if (!data.pObj->has(entry.first) || !entry.second || entry.second->getName() != entry.first) {
                std::abort();
            }
        }
        return OperationResult::ObjectUpdated;
    }

protected:
    XObject::Ptr resolveObjectReferenceByDbId(const XObjectId& id) override { return m_cache.selectXObject(id, 0); }

private:
    Wexa::JSONDataCache::JSONDataCache& m_cache;
};

struct Fixture {
    Fixture() : processor(db.cache())
    {
        artist = db.insert("artists");
        album = db.insert("albums");
        db.set(album, "title", std::string("Blue"));
        db.set(album, "year", 1999);
        db.set(album, "tags", Poco::Dynamic::Var(sfw_db_cache_test::cacheArray({std::string("a")})));
    }
    sfw_db_cache_test::Media_db db;
    Checking_processor processor;
    Wexa::DBData::DbId artist = 0;
    Wexa::DBData::DbId album = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size < 1) {
        return 0;
    }
    const auto ctx = static_cast<JSONProcessingContext::Enum>(data[0] % 4);
    Poco::JSON::Object::Ptr input;
    try {
        const Poco::Dynamic::Var parsed =
            Poco::JSON::Parser().parse(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) {
            return 0;
        }
        input = parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return 0;
    }
    if (!input) {
        return 0;
    }
    XObject object(nullptr);
    if (!fixture.db.cache().selectXObjectByID(fixture.album, object, 0, false)) {
        std::abort();
    }
    const OperationResult::Enum first = fixture.processor.processJSONValues(ctx, "media", "albums", object, input.get());
    if (first != OperationResult::ErrorOnUpdate && first != OperationResult::ObjectUnchanged &&
        first != OperationResult::ObjectUpdated) {
        std::abort();
    }
    if (first == OperationResult::ObjectUpdated &&
        fixture.processor.processJSONValues(ctx, "media", "albums", object, input.get()) !=
            OperationResult::ObjectUnchanged) {
        std::abort();
    }
    return 0;
}
