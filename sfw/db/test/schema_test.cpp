/*
 * Checks the schema around the cache: which writes, reads and deletes a list of endpoints permits,
 * how an element registers its objects, how services, resources and elements are linked, and what
 * happens to the indexes when attributes change. The endpoint checks run from tables of cases,
 * followed by a few calls whose log messages are counted. The other schema tests share a fixture
 * with one service, one resource and one element already linked together. The last two tests cover
 * the guard that ties a database to one thread, first alone and then inside the cache.
 */
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/OwnerThread.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"
#include "sfw/db/JSONDataCache/DBData/XObjectCache.h"

#include "log_capture_channel.h"
#include "nx/testing/skip.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Poco::Dynamic::Var;
using Wexa::DBData::Attribute;
using Wexa::DBData::AttributeMap;
using Wexa::DBData::AttributeValue;
using Wexa::DBData::Element;
using Wexa::DBData::Endpoint;
using Wexa::DBData::Resource;
using Wexa::DBData::Service;
using Wexa::DBData::XObject;

// One endpoint written as flags and an attribute name ("" for global).
Endpoint makeEndpoint(const std::string& attribute, bool get, bool post, bool del, bool required = false)
{
    Endpoint e;
    e.setGet(get);
    e.setPost(post);
    e.setDelete(del);
    e.setRequired(required);
    // An endpoint without an attribute is global, and the checks below treat it differently from
    // one that names an attribute.
    if (!attribute.empty()) {
        e.setAttribute(new Attribute(attribute, Wexa::DBData::AttrType_String, false));
    }
    return e;
}

TEST(Endpoints, WriteChecksTable)
{
    // The two flags tell the reasons for a refusal apart: a required attribute was not sent, or a
    // name was sent that no endpoint covers. Both are false for an allowed write.
    struct Case {
        const char* what;
        std::vector<Endpoint> endpoints;
        std::vector<std::string> names;
        bool allowed;
        bool missing;
        bool forbidden;
    };
    const Endpoint postA = makeEndpoint("a", false, true, false);
    const Endpoint postB = makeEndpoint("b", false, true, false);
    const Endpoint requiredA = makeEndpoint("a", false, true, false, true);
    const Endpoint global = makeEndpoint("", false, true, false);
    // The order of the endpoints counts. With "b" written, the global endpoint permits it at once
    // if it comes first, but a required "a" standing before it refuses. Two endpoints for "a" must
    // not make up for the uncovered "x", as a mere comparison of counts, two against two, would
    // allow. An empty list refuses with neither flag set.
    const std::vector<Case> cases = {
        {"names covered", {postA, postB}, {"a", "b"}, true, false, false},
        {"a name not covered", {postA, postB}, {"a", "x"}, false, false, true},
        {"no names", {postA, postB}, {}, false, false, true},
        {"no names, one required", {postA, requiredA}, {}, false, true, false},
        {"required before global", {requiredA, global}, {"b"}, false, true, false},
        {"global before required", {global, requiredA}, {"b"}, true, false, false},
        {"two endpoints of one attribute cover one name", {postA, postA}, {"a", "x"}, false, false, true},
        {"a name written twice", {postA}, {"a", "a"}, true, false, false},
        {"GET only", {makeEndpoint("", true, false, false)}, {"a"}, false, false, true},
        {"no endpoints", {}, {"a"}, false, false, false},
    };
    for (const Case& c : cases) {
        // Both flags start as true, so a check that forgets to reset them fails in the cases that
        // expect false.
        bool missing = true;
        bool forbidden = true;
        EXPECT_EQ(c.allowed, Endpoint::checkPostAllowed(c.endpoints, c.names, missing, forbidden)) << c.what;
        EXPECT_EQ(c.missing, missing) << c.what;
        EXPECT_EQ(c.forbidden, forbidden) << c.what;
    }

    // Opened after the table, so the counts below cover just the calls that follow.
    sfw_util_test::Framework_log_capture log;
    // For a JSON body the keys are the written names. Adding "c" turns an allowed body into a
    // forbidden one, as no endpoint covers it.
    Poco::JSON::Object body;
    body.set("a", 1);
    bool missing = false;
    bool forbidden = false;
    EXPECT_TRUE(Endpoint::checkPostAllowed({postA}, body, missing, forbidden));
    body.set("c", 2);
    EXPECT_FALSE(Endpoint::checkPostAllowed({postA}, body, missing, forbidden));
    EXPECT_EQ(1u, log.count("Debug: Write operation denied! Request contains updates for forbidden attributes"));
    // "b" is covered by its own endpoint, so the missing "a" is the sole reason to refuse. The
    // vector type is spelled out to choose the overload that takes names.
    EXPECT_FALSE(Endpoint::checkPostAllowed({requiredA, postB}, std::vector<std::string>{"b"}, missing, forbidden));
    EXPECT_EQ(1u, log.count("Debug: Write operation denied! Missing attribute a"));
}

TEST(Endpoints, ReadAndDeleteChecksTable)
{
    const Endpoint getA = makeEndpoint("a", true, false, false);
    // Reading needs a global GET endpoint; one that is bound to an attribute does not permit it.
    EXPECT_FALSE(Endpoint::checkGetAllowed({getA}));
    EXPECT_TRUE(Endpoint::checkGetAllowed({getA, makeEndpoint("", true, false, false)}));
    EXPECT_FALSE(Endpoint::checkGetAllowed({}));

    struct Case {
        const char* what;
        std::vector<Endpoint> endpoints;
        std::vector<std::string> names;
        bool allowed;
    };
    const Endpoint delA = makeEndpoint("a", false, false, true);
    const Endpoint delB = makeEndpoint("b", false, false, true);
    const Endpoint delGlobal = makeEndpoint("", false, false, true);
    // Global, but without DELETE, so a check that looked just for a missing attribute would let it
    // through.
    const Endpoint notDelGlobal = makeEndpoint("", true, true, false);
    // An empty list of names asks to delete the whole element, which takes a global DELETE
    // endpoint. Named attributes each need an endpoint of their own, and a global one does not
    // stand in for them, unlike in the write checks.
    const std::vector<Case> cases = {
        {"whole, some global DELETE", {delGlobal, notDelGlobal}, {}, true},
        {"whole, no global DELETE", {delA, notDelGlobal}, {}, false},
        {"attributes covered", {delA, delB}, {"b", "a"}, true},
        {"attribute not covered", {delA}, {"a", "b"}, false},
        {"two endpoints of one attribute", {delA, delA}, {"a"}, true},
        {"global does not cover attributes", {delGlobal}, {"a"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.allowed, Endpoint::checkDeleteAllowed(c.endpoints, c.names)) << c.what;
    }
    sfw_util_test::Framework_log_capture log;
    EXPECT_FALSE(Endpoint::checkDeleteAllowed({}, {}));
    EXPECT_FALSE(Endpoint::checkDeleteAllowed({}, {"a"}));
    EXPECT_TRUE(log.channel().lines().empty()) << "an empty list refuses without a word";
    // With an endpoint present the refusal is logged, and the message depends on whether the whole
    // element or some attributes were to go.
    EXPECT_FALSE(Endpoint::checkDeleteAllowed({delA}, {}));
    EXPECT_EQ(1u, log.count("Debug: Delete operation denied! Element deletion is not allowed"));
    EXPECT_FALSE(Endpoint::checkDeleteAllowed({delA}, {"b"}));
    EXPECT_EQ(1u, log.count("Debug: Delete operation denied! Request tries to remove attributes that must not be deleted"));
}

// Declared in the order of dependence: the resource refers to the service and the element to the
// resource.
struct SchemaFixture : ::testing::Test {
    Service service;
    Resource::Ptr resource = new Resource(service);
    Element::Ptr element = new Element(*resource);

    // Links the three from the inside out. The tests look the resource up under the name it is
    // given here, and the log messages contain the name of the element.
    void SetUp() override
    {
        service.setName("media");
        resource->setName("albums");
        element->setName("album");
        resource->setElement(element);
        service.addResource(resource);
    }

    // The registry needs just the row id and the UUID, so the object carries no values.
    XObject object(Wexa::DBData::DbId id, const std::string& uuid) const
    {
        XObject o(element);
        o.setDBID(id);
        o.setId(Wexa::DBData::UUID(uuid));
        return o;
    }
};

// The first characters fix the sort order, with kOther between the other two. The high UUID is
// registered first and with the lower row id, so neither order of insertion nor row id could pass
// for UUID order.
const std::string kLow = "00000000-0000-4000-8000-000000000001";
const std::string kHigh = "ffffffff-0000-4000-8000-000000000001";
const std::string kOther = "12345678-0000-4000-8000-000000000001";

TEST_F(SchemaFixture, ObjectRegistry)
{
    sfw_util_test::Framework_log_capture log;
    EXPECT_TRUE(element->addXObject(object(1, kHigh)));
    EXPECT_TRUE(element->addXObject(object(2, kLow)));
    EXPECT_EQ((std::vector<Wexa::DBData::DbId>{2, 1}), element->getAllXObjectIds()) << "in UUID order";

    // First a taken UUID under a new row id, then a taken row id under a new UUID: either one is
    // enough to refuse.
    EXPECT_FALSE(element->addXObject(object(3, kHigh)));
    EXPECT_EQ(1u, log.count("Warning: XObject with dbid 3 and uuid " + kHigh + " is already registered for element album"));
    EXPECT_FALSE(element->addXObject(object(1, kOther)));
    EXPECT_FALSE(element->addXObject(object(-1, kOther)));
    EXPECT_EQ(1u, log.count("Warning: Unable to add XObject with invalid dbid to element album"));
    EXPECT_EQ(2u, element->getXObjectIds().size());

    EXPECT_EQ(1, element->getXObjectId("FFFFFFFF-0000-4000-8000-000000000001"));
    // An empty text gives -1, like an unknown object, but a text that is no UUID throws. The cache
    // behaves differently there and just finds nothing.
    EXPECT_EQ(-1, element->getXObjectId(std::string()));
    EXPECT_THROW(element->getXObjectId(std::string("nope")), Poco::SyntaxException);
    element->removeXObject(1);
    // Removing an id that was not registered does nothing.
    element->removeXObject(42);
    EXPECT_FALSE(element->hasXObject(1));
    // The removal also has to clear the lookup by UUID, not just the one by row id.
    EXPECT_EQ(-1, element->getXObjectId(Poco::UUID(kHigh)));
    EXPECT_TRUE(element->hasXObject(2));
}

TEST_F(SchemaFixture, ServiceAndResourceLinks)
{
    EXPECT_EQ(resource, service.getResource("albums"));
    // Resource names are compared with regard to case.
    EXPECT_TRUE(service.getResource("Albums").isNull());

    Resource::Ptr second = new Resource(service);
    second->setName("albums");
    second->setDescription("second");
    service.addResource(second);
    EXPECT_EQ(resource, service.getResource("albums")) << "a taken name keeps the first";
    // A null resource is ignored without an exception.
    service.addResource(Resource::Ptr());

    Service other;
    Resource::Ptr foreign = new Resource(other);
    // Written as try and catch instead of EXPECT_THROW because the message is checked as well. The
    // parent of a resource is the service it was built with, so it cannot be added to another.
    try {
        service.addResource(foreign);
        ADD_FAILURE() << "foreign resource added";
    } catch (const Poco::BugcheckException& e) {
        EXPECT_NE(std::string::npos, e.message().find("Can not add resource with different parent"));
    }
    Element::Ptr foreignElement = new Element(*foreign);
    EXPECT_THROW(resource->setElement(foreignElement), Poco::BugcheckException);
    // A null element is ignored too, and the one set before stays.
    resource->setElement(Element::Ptr());
    EXPECT_EQ(element, resource->getElement());
}

TEST_F(SchemaFixture, ResourceAssignmentKeepsItsParent)
{
    resource->setDescription("the albums");
    resource->setEndpoints({makeEndpoint("", true, false, false)});
    service.setPort(8080);

    Service scratchService;
    scratchService.setName("scratch");
    Resource scratch(scratchService);
    // Assignment takes over name, description, endpoints and the pointer to the element, but not
    // the parent. If it wrote through the reference to the service instead, scratchService would
    // now be called "media" and have port 8080.
    scratch = *resource;
    EXPECT_EQ(&scratchService, &scratch.getService());
    EXPECT_EQ("scratch", scratchService.getName()) << "the parent service is left alone";
    EXPECT_EQ(0, scratchService.getPort());
    EXPECT_EQ("albums", scratch.getName());
    EXPECT_EQ("the albums", scratch.getDescription());
    EXPECT_EQ(element, scratch.getElement());
    EXPECT_EQ(1u, scratch.getEndpoints().size());

    // And the other way round: a real service is never rewritten.
    *resource = scratch;
    EXPECT_EQ("media", service.getName());
    EXPECT_EQ(8080, service.getPort());

    // A copied service holds the same resource pointers, so a change to a resource is visible
    // through both services.
    Service copy;
    copy = service;
    EXPECT_EQ("media", copy.getName());
    EXPECT_EQ(resource, copy.getResource("albums")) << "a copied service shares its resources";
}

TEST_F(SchemaFixture, SetAttributesKeepsTheIndexedObjects)
{
    const Attribute::Ptr title = new Attribute("title", Wexa::DBData::AttrType_String, false);
    const Attribute::Ptr year = new Attribute("year", Wexa::DBData::AttrType_Integer, false);
    element->setAttributes(AttributeMap{{"title", title}, {"year", year}});
    ASSERT_EQ(2u, element->getIndexes().size());
    const AttributeValue titleValue(1, title, 1);
    const AttributeValue yearValue(1, year, 2);
    ASSERT_TRUE(element->updateIndex(titleValue, Var("Blue")));
    ASSERT_TRUE(element->updateIndex(yearValue, Var(Poco::Int64(1971))));
    // The element has no attribute called "none" and so no index for it; the update is refused.
    EXPECT_FALSE(element->updateIndex(AttributeValue(1, new Attribute("none", Wexa::DBData::AttrType_String, false), 3), Var("x")));

    // Same name and type: the entries stay; another type: the entries are
    // re-keyed under the new type.
    const Attribute::Ptr newTitle = new Attribute("title", Wexa::DBData::AttrType_String, false);
    const Attribute::Ptr newYear = new Attribute("year", Wexa::DBData::AttrType_String, false);
    const Attribute::Ptr tags = new Attribute("tags", Wexa::DBData::AttrType_String, true);
    element->setAttributes(AttributeMap{{"title", newTitle}, {"year", newYear}, {"tags", tags}});
    const auto& indexes = element->getIndexes();
    EXPECT_EQ(1u, indexes.at("title")->find(Var("Blue")).size());
    // The kept index must point to the new definition, as the old one may go away when its last
    // owner lets go of it.
    EXPECT_EQ(newTitle.get(), &indexes.at("title")->getAttribute());
    // The entry was stored as the number 1971 and is now found as the text "1971".
    EXPECT_EQ(1u, indexes.at("year")->find(Var("1971")).size());
    EXPECT_EQ(newYear.get(), &indexes.at("year")->getAttribute());
    // The value still refers to the old title definition. It is accepted because name and type are
    // compared, not the address of the definition.
    EXPECT_TRUE(element->removeFromIndex(titleValue));
    EXPECT_TRUE(indexes.at("title")->find(Var("Blue")).empty());

    // One null definition is enough to refuse the whole map, even next to a valid one.
    EXPECT_THROW(element->setAttributes(AttributeMap{{"a", title}, {"b", Attribute::Ptr()}}), Poco::BugcheckException);
}

// A type change re-keys every indexed value under the new type; a value
// the new type cannot hold leaves the index, and an array flag that
// changes starts afresh.
TEST_F(SchemaFixture, SetAttributesReindexesAChangedType)
{
    const Attribute::Ptr rating = new Attribute("rating", Wexa::DBData::AttrType_String, false);
    const Attribute::Ptr tags = new Attribute("tags", Wexa::DBData::AttrType_String, true);
    element->setAttributes(AttributeMap{{"rating", rating}, {"tags", tags}});
    // "7" can be read as an integer and "seven" cannot, so after the change one of the two entries
    // remains.
    ASSERT_TRUE(element->updateIndex(AttributeValue(1, rating, 11), Var("7")));
    ASSERT_TRUE(element->updateIndex(AttributeValue(2, rating, 12), Var("seven")));
    ASSERT_TRUE(element->updateIndex(AttributeValue(3, tags, 13), Var(AttributeValue::ValueArrayPtr(new AttributeValue::ValueArray{Var("5")}))));

    element->setAttributes(AttributeMap{{"rating", new Attribute("rating", Wexa::DBData::AttrType_Integer, false)},
                                        {"tags", new Attribute("tags", Wexa::DBData::AttrType_Integer, true)}});
    const auto& indexes = element->getIndexes();
    const auto found = indexes.at("rating")->find(Var(Poco::Int64(7)));
    // An ASSERT and not an EXPECT, because front must not be called on an empty group.
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(1, found.front().getXObjId());
    EXPECT_TRUE(indexes.at("rating")->find(Var("seven")).empty());
    // Arrays are converted element by element: the text "5" is now found as the number 5.
    EXPECT_EQ(1u, indexes.at("tags")->find(Var(Poco::Int64(5))).size());

    // The type stays Integer and just the array flag changes. The old keys are for single values,
    // so the entry for 7 is not carried over.
    element->setAttributes(AttributeMap{{"rating", new Attribute("rating", Wexa::DBData::AttrType_Integer, true)}});
    EXPECT_TRUE(element->getIndexes().at("rating")->find(Var(Poco::Int64(7))).empty());
}

TEST(OwnerThread, BindsTheFirstCallerUntilReleased)
{
    Wexa::DBData::OwnerThread owner;
    // The first check binds the guard to the calling thread and so answers true.
    EXPECT_TRUE(owner.check());
    bool other = true;
    // The thread is joined at once, so writing and reading the flag do not overlap.
    std::thread([&] { other = owner.check(); }).join();
    EXPECT_FALSE(other);
    owner.release();
    std::thread([&] { other = owner.check(); }).join();
    EXPECT_TRUE(other);
    // The other thread has already ended but did not release the guard, so it still counts as the
    // owner.
    EXPECT_FALSE(owner.check()) << "the other thread owns it now";
    const Wexa::DBData::OwnerThread copy(owner);
    // Had the copy taken over the owner, this check would fail, since the original belongs to
    // another thread.
    EXPECT_TRUE(copy.check()) << "a copy starts without owner";
}

TEST(OwnerThread, DebugBuildsStopASecondThread)
{
#if defined(NDEBUG) && !defined(SFW_DB_OWNER_CHECKS)
    NX_SKIP_BY_DESIGN("the owner-thread checks are built into debug and test builds only (NX_OWNER_CHECKS)");
#else
    // In this style the child process runs the test program afresh instead of going on from a
    // fork, which matters for a test that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so its cache and its end do not touch the one below.
    // The first call binds the cache to the main thread, and the second, from another thread, has
    // to stop the process with this message.
    EXPECT_DEATH(
        {
            Wexa::DBData::XObjectCache cache;
            cache.getNextId();
            std::thread([&cache] { cache.getNextId(); }).join();
        },
        "service database used from a second thread");
    // A hand-over after release is no misuse.
    Wexa::DBData::XObjectCache cache;
    cache.getNextId();
    // The owner itself gives the cache up before the other thread starts; otherwise that thread
    // would be stopped as above.
    cache.releaseOwner();
    std::thread([&cache] {
        cache.getNextId();
        // Released again before the thread ends, so that the main thread can take the cache back.
        cache.releaseOwner();
    }).join();
    // No object was inserted, so the id is still 1 after three calls from two threads.
    EXPECT_EQ(1, cache.getNextId());
#endif
}

}  // namespace
