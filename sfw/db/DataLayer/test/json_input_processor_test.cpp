#include "sfw/db/DataLayer/JSONInputProcessor.h"

#include "../../JSONDataCache/test/cache_fixture.h"
#include "log_capture_channel.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using Poco::Dynamic::Var;
using Wexa::DataLayer::JSONExtractionMap_t;
using Wexa::DataLayer::JSONProcessingContext;
using Wexa::DataLayer::JSONProcessingData;
using Wexa::DBData::DbId;
using Wexa::DBData::XObject;
using Wexa::Mapping::OperationResult;

constexpr JSONProcessingContext::Enum kIpc = JSONProcessingContext::InputContext_IPC;
constexpr JSONProcessingContext::Enum kCreate = JSONProcessingContext::InputContext_POST_On_Resource;
constexpr JSONProcessingContext::Enum kUpdate = JSONProcessingContext::InputContext_POST_On_Element;

// Records what reaches the hook and resolves row ids through the cache.
class Recording_processor : public Wexa::DataLayer::JSONInputProcessor {
public:
    explicit Recording_processor(Wexa::JSONDataCache::JSONDataCache& cache) : m_cache(cache) {}

    OperationResult::Enum processAttributeValues(JSONProcessingContext::Enum, const std::string&, const std::string&,
                                                 XObject&, const Poco::SharedPtr<JSONExtractionMap_t>&) override
    {
        ADD_FAILURE() << "the map-only hook is never called by the processor";
        return OperationResult::ErrorOnUpdate;
    }

    OperationResult::Enum processAttributeValues(JSONProcessingContext::Enum ctx, const std::string& service,
                                                 const std::string& resource, XObject&,
                                                 JSONProcessingData& data) override
    {
        ++calls;
        lastCtx = ctx;
        lastNames = service + "/" + resource;
        changed.clear();
        for (const auto& entry : *data.pExtractionMap) {
            changed.push_back(entry.first);
        }
        return answer;
    }

    int calls = 0;
    JSONProcessingContext::Enum lastCtx = kUpdate;
    std::string lastNames;
    std::vector<std::string> changed;
    OperationResult::Enum answer = OperationResult::ObjectUpdated;

protected:
    XObject::Ptr resolveObjectReferenceByDbId(const XObjectId& id) override { return m_cache.selectXObject(id, 0); }

private:
    Wexa::JSONDataCache::JSONDataCache& m_cache;
};

class JSONInputProcessorTest : public ::testing::Test {
protected:
    JSONInputProcessorTest() : processor(db.cache()), album(db.insert("albums")), object(nullptr) { reselect(); }

    void reselect()
    {
        object = XObject(nullptr);
        ASSERT_TRUE(db.cache().selectXObjectByID(album, object, 0, false));
    }

    OperationResult::Enum run(JSONProcessingContext::Enum ctx, const Poco::JSON::Object& input)
    {
        return processor.processJSONValues(ctx, "media", "albums", object, &input);
    }
    OperationResult::Enum run(JSONProcessingContext::Enum ctx, const std::string& json)
    {
        Poco::JSON::Parser parser;
        const Poco::JSON::Object::Ptr input = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
        return run(ctx, *input);
    }
    Var valueOf(const std::string& name) { return object.getValue(name)->getValue(); }
    std::vector<Var> arrayOf(const std::string& name)
    {
        const Var& value = valueOf(name);
        return value.isEmpty() ? std::vector<Var>() : *value.extract<Wexa::DBData::AttributeValue::ValueArrayPtr>();
    }

    sfw_db_cache_test::Media_db db;
    Recording_processor processor;
    DbId album;
    XObject object;
};

TEST_F(JSONInputProcessorTest, ChangedValuesAreWrittenAndHandedOnInNameOrder)
{
    sfw_util_test::Framework_log_capture log;
    ASSERT_EQ(OperationResult::ObjectUpdated,
              run(kCreate, R"({"year":1999,"title":"Blue","tags":["a",null,"b"],"live":true,"copies":3})"));
    EXPECT_EQ(1, processor.calls);
    EXPECT_EQ(kCreate, processor.lastCtx);
    EXPECT_EQ("media/albums", processor.lastNames);
    EXPECT_EQ((std::vector<std::string>{"copies", "live", "tags", "title", "year"}), processor.changed);
    EXPECT_EQ("Blue", valueOf("title").toString());
    EXPECT_EQ(1999, valueOf("year").convert<int>());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}),
              (std::vector<std::string>{arrayOf("tags")[0].toString(), arrayOf("tags")[1].toString()}));
    EXPECT_EQ(1u, log.count("Debug: processJSONValues: Ignore empty array values."));

    // The same values again, and an empty object: nothing reaches the hook.
    processor.calls = 0;
    EXPECT_EQ(OperationResult::ObjectUnchanged, run(kUpdate, R"({"title":"Blue","year":1999,"tags":["a","b"]})"));
    EXPECT_EQ(3u, log.count("Trace: processJSONValuesNo value change. Skip update of attribute value "));
    EXPECT_EQ(OperationResult::ObjectUnchanged, run(kUpdate, "{}"));
    EXPECT_EQ(2u, log.count("Trace: (0) Update attribute values failed. No changes detected."));
    EXPECT_EQ(0, processor.calls);
}

TEST_F(JSONInputProcessorTest, RejectedMemberEndsTheCallBeforeTheHook)
{
    struct Case {
        JSONProcessingContext::Enum ctx;
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {kCreate, R"({"title":null})",
         "Debug: processJSONValues: (1) Failed to update attribute title (media.albums.albums-element) with null "
         "value"},
        {kUpdate, R"({"a":1,"title":"x"})",
         "Debug: processJSONValues: (0) Could not find attribute a for element type media.albums.albums-element"},
        {kUpdate, R"({"tags":"x"})", "Failed to update attribute tags (media.albums.albums-element) with non-array"},
        {kUpdate, R"({"year":[1]})", "Failed to update non-array attribute year"},
        {kUpdate, R"({"year":"soon"})",
         "(0) Failed to update attribute year (media.albums.albums-element) with invalid"},
        {kUpdate, R"({"tags":["a",{"x":1}]})", "(0) Failed to update array-attribute tags"},
        // A reference has to name an element, constraint or not.
        {kIpc, R"({"artist":"/media/artists/not-an-id"})", "(2) Failed to update attribute artist"},
        {kIpc, R"({"guests":"/media"})", "(2) Failed to append to attribute guests"},
        {kCreate, R"({"guests":["/media/artists"]})", "(1) Failed to update array-attribute guests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        sfw_util_test::Framework_log_capture log;
        EXPECT_EQ(OperationResult::ErrorOnUpdate, run(c.ctx, c.json));
        EXPECT_EQ(1u, log.count(c.error));
        EXPECT_EQ(0, processor.calls);
        EXPECT_FALSE(object.getValue("title")->hasValue()) << "a member after the failing one was written";
    }
}

// "id" and "uri" belong to the store: no input context writes them, and the
// other members of the same input still go through.
TEST_F(JSONInputProcessorTest, IdentityMembersAreNeverWritten)
{
    const Var id = valueOf("id");
    const Var uri = valueOf("uri");
    for (const JSONProcessingContext::Enum ctx : {kIpc, kCreate, kUpdate}) {
        SCOPED_TRACE(ctx);
        sfw_util_test::Framework_log_capture log;
        const std::string title = "t" + std::to_string(static_cast<int>(ctx));
        EXPECT_EQ(OperationResult::ObjectUpdated,
                  run(ctx, R"({"id":"11111111-2222-4333-8444-555555555555","uri":"nonsense","title":")" + title +
                               R"("})"));
        EXPECT_EQ(std::vector<std::string>{"title"}, processor.changed);
        EXPECT_EQ(2u, log.count("ignores the identity member"));
        EXPECT_EQ(id, valueOf("id"));
        EXPECT_EQ(uri, valueOf("uri"));
        EXPECT_EQ(title, valueOf("title").toString());
    }
}

TEST_F(JSONInputProcessorTest, IncompleteObjectOrNoInput)
{
    sfw_util_test::Framework_log_capture log;
    XObject empty(nullptr);
    const Poco::JSON::Object input;
    EXPECT_EQ(OperationResult::ErrorOnUpdate, processor.processJSONValues(kIpc, "media", "albums", empty, &input));
    EXPECT_EQ(1u, log.count("Error: (2) Incomplete xobject used for extraction"));
    EXPECT_EQ(OperationResult::ErrorOnUpdate, processor.processJSONValues(kIpc, "media", "albums", object, nullptr));
    EXPECT_EQ(1u, log.count("Error: No JSON-Object provided."));
}

TEST_F(JSONInputProcessorTest, HookFailureIsCountedAndPassedOn)
{
    sfw_util_test::Framework_log_capture log;
    processor.answer = OperationResult::ErrorOnUpdate;
    EXPECT_EQ(OperationResult::ErrorOnUpdate, run(kUpdate, R"({"title":"x","rating":2.5})"));
    EXPECT_EQ(1u, log.count("Debug: (0) Update of 2 attribute values failed."));
    processor.answer = OperationResult::ObjectProcessed;
    EXPECT_EQ(OperationResult::ObjectProcessed, run(kUpdate, R"({"title":"y"})"));
}

TEST_F(JSONInputProcessorTest, VehicleInputClearsAppendsAndResolvesRowIds)
{
    sfw_util_test::Framework_log_capture log;
    // null clears a held value and is skipped for an empty one.
    ASSERT_EQ(OperationResult::ObjectUpdated, run(kIpc, R"({"title":"t"})"));
    EXPECT_EQ(OperationResult::ObjectUpdated, run(kIpc, R"({"title":null,"year":null})"));
    EXPECT_EQ((std::vector<std::string>{"title"}), processor.changed);
    EXPECT_FALSE(object.getValue("title")->hasValue());
    EXPECT_EQ(1u, log.count("already empty."));

    // A single value extends the array; the same value again leaves it as
    // it is, so repeated vehicle values cannot grow it without bound.
    EXPECT_EQ(OperationResult::ObjectUpdated, run(kIpc, R"({"tags":"x"})"));
    EXPECT_EQ(OperationResult::ObjectUpdated, run(kIpc, R"({"tags":"y"})"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(OperationResult::ObjectUnchanged, run(kIpc, R"({"tags":"x"})"));
    }
    ASSERT_EQ(2u, arrayOf("tags").size());
    EXPECT_EQ("y", arrayOf("tags")[1].toString());

    // A signed 64-bit number names a stored object by row id.
    const DbId artist = db.insert("artists");
    Poco::JSON::Object byId;
    byId.set("artist", Poco::Int64(artist));
    EXPECT_EQ(OperationResult::ObjectUpdated, run(kIpc, byId));
    ASSERT_EQ(typeid(XObject::Ptr), valueOf("artist").type());
    EXPECT_EQ(artist, valueOf("artist").extract<XObject::Ptr>()->getDBID());
    Poco::JSON::Array::Ptr guests = new Poco::JSON::Array;
    guests->add(Poco::Int64(artist));
    Poco::JSON::Object arrayById;
    arrayById.set("guests", guests);
    EXPECT_EQ(OperationResult::ObjectUpdated, run(kIpc, arrayById));
    ASSERT_EQ(1u, arrayOf("guests").size());

    Poco::JSON::Object unknown;
    unknown.set("artist", Poco::Int64(artist + 100));
    EXPECT_EQ(OperationResult::ErrorOnUpdate, run(kIpc, unknown));
    EXPECT_EQ(1u, log.count("Debug: processJSONValues: Failed to resolve provided object reference!"));
    guests->add(Poco::Int64(artist + 100));
    EXPECT_EQ(OperationResult::ErrorOnUpdate, run(kIpc, arrayById));
    EXPECT_EQ(1u, log.count("unknown object reference"));
    // Outside vehicle input a row id is not looked up; the value the
    // attribute cannot take is a rejection, not an exception to the caller.
    EXPECT_EQ(OperationResult::ErrorOnUpdate, run(kUpdate, unknown));
    EXPECT_EQ(1u, log.count("Failed to resolve provided object reference!"));
    EXPECT_EQ(1u, log.count("(0) Failed to update attribute artist (media.albums.albums-element) with invalid value"));
}

TEST(OperationResult, PrintedNames)
{
    const std::pair<unsigned, const char*> names[] = {
        {0, "ErrorOnUpdate"},   {1, "ServiceErrorOnUpdate"}, {2, "ObjectUpdated"}, {3, "ObjectCreated"},
        {4, "ObjectUnchanged"}, {5, "ObjectProcessed"},      {6, "Unknown"}};
    for (const auto& entry : names) {
        std::ostringstream out;
        out << static_cast<OperationResult::Enum>(entry.first);
        EXPECT_EQ(entry.second, out.str());
    }
}

} // namespace
