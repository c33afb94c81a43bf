/*
 * Tests the registration against a registry that runs as a Python child process and records each
 * request it gets. Registry_stand_in starts the process, offers its port as an endpoint and reads
 * the record back, so the tests can check order, targets and ids of the requests next to the ids
 * in the cache. Refusals are provoked on both sides: the process is given names to refuse, and
 * Refusing_cache turns down a new id. The tests work mostly on the two services of Media_db, books
 * and media.
 */
#include "sfw/db/WexaServiceRegistration.h"

#include "../../JSONDataCache/test/cache_fixture.h"
#include "log_capture_channel.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "sfw/db/JSONDataCache/JSONDataCache.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Wexa::Service::RegistryEndpoint;
using Wexa::Service::WexaServiceRegistryRegistration;

struct Registry_request {
    std::string method;
    std::string target;
    // Empty when the record has none. For an accepted PUT it is the id that the cache must hold
    // afterwards and that the later DELETE names.
    std::string uuid;
    // Null when the request had no body, so check it before use.
    Poco::JSON::Object::Ptr body;
};

// registry_stand_in.py as a child process and the requests it recorded.
class Registry_stand_in {
public:
    // m_record is built from m_dir, which works because m_dir is declared first. Every refused
    // name becomes its own --refuse option.
    explicit Registry_stand_in(const std::vector<std::string>& refused = {}) : m_record(m_dir.file("requests.jsonl"))
    {
        std::vector<std::string> command{"/usr/bin/python3", SFW_DB_REGISTRY_STAND_IN, "--record", m_record};
        for (const auto& name : refused) {
            command.insert(command.end(), {"--refuse", name});
        }
        m_process = std::make_unique<nx::testing::Child_process>(command);
        // Blocks until the process has printed its first line, since the port is not known
        // earlier.
        const std::string output = m_process->read_until("\n");
        const auto at = output.find("port ");
        // For "port 4711" the text after the five characters of "port " is parsed, giving 4711;
        // stoi stops at the line end. Without that word the port stays 0 and ready() is false.
        m_port = at == std::string::npos ? 0 : std::stoi(output.substr(at + 5));
    }

    RegistryEndpoint endpoint() const { return RegistryEndpoint("::1", static_cast<Poco::UInt16>(m_port)); }
    bool ready() const { return m_port > 0; }

    // Reads the whole record anew on each call. The result therefore holds all requests since the
    // start, and an index found in an earlier call still names the same request.
    std::vector<Registry_request> requests() const
    {
        std::vector<Registry_request> result;
        std::istringstream lines(nx::testing::read_file(m_record));
        std::string line;
        while (std::getline(lines, line)) {
            const auto object = Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>();
            // A record without method or target throws and fails the test, while uuid and body may
            // be absent.
            Registry_request request{object->getValue<std::string>("method"), object->getValue<std::string>("target"),
                                     object->optValue<std::string>("uuid", ""), nullptr};
            const std::string body = object->optValue<std::string>("body", "");
            if (!body.empty()) {
                // The body is JSON text inside a JSON string, hence the second parse.
                request.body = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
            }
            result.push_back(request);
        }
        return result;
    }

private:
    // Declared before the process, so it is destroyed after it and the record's directory outlasts
    // its writer.
    nx::testing::Temp_dir m_dir{"sfw_db_registry_"};
    std::string m_record;
    std::unique_ptr<nx::testing::Child_process> m_process;
    int m_port = 0;
};

// A cache that refuses the identity of one service.
class Refusing_cache : public Wexa::JSONDataCache::JSONDataCache {
public:
    Refusing_cache(Wexa::DBData::ServiceMap& services, std::string refused)
        : JSONDataCache(services), m_refused(std::move(refused))
    {}
    bool updateServiceUUID(const std::string& name, const std::string& uuid) override
    {
        // The refused name never reaches the base. Other names are updated as usual, which also
        // lets the rollback restore them through this same method.
        return name != m_refused && JSONDataCache::updateServiceUUID(name, uuid);
    }

private:
    std::string m_refused;
};

// The result is dereferenced at once, so the service must exist in the cache.
std::string registeredIdOf(Wexa::JSONDataCache::JSONDataCache& cache, const std::string& service)
{
    return cache.selectService(service)->getId().toString();
}

TEST(ServiceRegistration, EveryServiceInNameOrderWithTheRegistryIdsWrittenBack)
{
    Registry_stand_in registry;
    ASSERT_TRUE(registry.ready());
    sfw_db_cache_test::Media_db db;
    WexaServiceRegistryRegistration registration(registry.endpoint());
    registration.setCache(db.cache());
    // Taken before the registration, because the request must carry this old id while the cache
    // ends up with the one from the registry.
    const std::string mediaBefore = registeredIdOf(db.cache(), "media");

    ASSERT_TRUE(registration.registerServicesImpl());
    const auto requests = registry.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("PUT", requests[0].method);
    EXPECT_EQ("/books", requests[0].target);
    EXPECT_EQ("/media", requests[1].target);
    // The description is built from the cache's service definition.
    const auto& body = requests[1].body;
    ASSERT_TRUE(body);
    EXPECT_EQ("media", body->getValue<std::string>("name"));
    EXPECT_EQ(8080, body->getValue<int>("port"));
    EXPECT_EQ("media service", body->getValue<std::string>("description"));
    // The body was sent before the registry answered, so it still shows the earlier id.
    EXPECT_EQ(mediaBefore, body->getValue<std::string>("id"));
    EXPECT_EQ("1.0.0", body->getArray("versions")->getElement<std::string>(0));
    EXPECT_EQ("read", body->getArray("privileges")->getElement<std::string>(0));
    EXPECT_EQ("infotainment", body->getArray("serviceCategories")->getElement<std::string>(0));

    // The ids recorded by the registry are now those of the cache, each at its own service and not
    // swapped.
    EXPECT_EQ(requests[0].uuid, registeredIdOf(db.cache(), "books"));
    EXPECT_EQ(requests[1].uuid, registeredIdOf(db.cache(), "media"));
    ASSERT_EQ(2u, registration.registrations().size());
    EXPECT_EQ(requests[1].uuid, registration.registrations().back().getIdString());

    registration.unregisterServices();
    const auto after = registry.requests();
    // Two PUT and two DELETE requests; the withdrawals follow the order of the registrations, so
    // index 2 belongs to books and 3 to media.
    ASSERT_EQ(4u, after.size());
    EXPECT_EQ("DELETE", after[2].method);
    EXPECT_EQ("/" + requests[0].uuid, after[2].target);
    EXPECT_EQ("/" + requests[1].uuid, after[3].target);
    EXPECT_TRUE(registration.registrations().empty());
}

// The registrations are withdrawn through the operations of the base, by
// name and port or all at once, as a service that holds it as its base does.
TEST(ServiceRegistration, TheBaseWithdrawsTheRegistrationsByNameAndPortOrAll)
{
    Registry_stand_in registry;
    ASSERT_TRUE(registry.ready());
    sfw_db_cache_test::Media_db db;
    WexaServiceRegistryRegistration registration(registry.endpoint());
    registration.setCache(db.cache());
    ASSERT_TRUE(registration.registerServicesImpl());
    const auto registered = registry.requests();
    ASSERT_EQ(2u, registered.size());
    Wexa::Service::ServiceRegistrationHelper& base = registration;

    base.unregisterService("media", 8081);  // another port: not this one
    base.unregisterService("media", 8080);
    auto requests = registry.requests();
    // Two calls but only one new request: port 8081 matches no registration and sends nothing,
    // while 8080 withdraws media.
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("DELETE", requests[2].method);
    EXPECT_EQ("/" + registered[1].uuid, requests[2].target);
    ASSERT_EQ(1u, registration.registrations().size());
    EXPECT_EQ("books", registration.registrations().front().getName());

    base.unregisterServices();
    requests = registry.requests();
    // media is already gone, so withdrawing the rest adds a single DELETE, for books.
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("DELETE", requests[3].method);
    EXPECT_EQ("/" + registered[0].uuid, requests[3].target);
    EXPECT_TRUE(registration.registrations().empty());
    base.unregisterServices();
    // With nothing left to withdraw, the repeated call sends no request and the count stays at 4.
    EXPECT_EQ(4u, registry.requests().size());
}

// books is accepted first and media refused after it, so the failure falls in the middle of the
// list with exactly one entry to take back.
TEST(ServiceRegistration, RefusalAtTheRegistryWithdrawsTheEarlierRegistrations)
{
    Registry_stand_in registry({"media"});
    ASSERT_TRUE(registry.ready());
    sfw_util_test::Framework_log_capture log;
    sfw_db_cache_test::Media_db db;
    const std::string booksBefore = registeredIdOf(db.cache(), "books");
    WexaServiceRegistryRegistration registration(registry.endpoint());
    registration.setCache(db.cache());

    EXPECT_FALSE(registration.registerServicesImpl());
    EXPECT_EQ(1u, log.count("Error: Registration of services failed."));
    const auto requests = registry.requests();
    // PUT for books, PUT for media, which is recorded although refused, and DELETE for books.
    // media gets no DELETE because it was never registered.
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("/books", requests[0].target);
    EXPECT_EQ("/media", requests[1].target);
    EXPECT_EQ("DELETE", requests[2].method);
    EXPECT_EQ("/" + requests[0].uuid, requests[2].target);
    EXPECT_EQ(booksBefore, registeredIdOf(db.cache(), "books")) << "no identity is written back after a failure";
    EXPECT_TRUE(registration.registrations().empty());
}

// Here the registry accepts both services and the failure comes later, when the cache has taken
// the new id of books and turns down that of media.
TEST(ServiceRegistration, RefusalOfTheCacheRestoresAndWithdrawsTheWholeList)
{
    Registry_stand_in registry;
    ASSERT_TRUE(registry.ready());
    sfw_util_test::Framework_log_capture log;
    sfw_db_cache_test::Media_db db;
    Refusing_cache cache(db.services(), "media");
    const std::string booksBefore = registeredIdOf(cache, "books");
    WexaServiceRegistryRegistration registration(registry.endpoint());
    registration.setCache(cache);

    EXPECT_FALSE(registration.registerServicesImpl());
    EXPECT_EQ(1u, log.count("Error: Failed to update id of service 'media'"));
    // books held the registry's id for a moment; the old value shows that it was put back.
    EXPECT_EQ(booksBefore, registeredIdOf(cache, "books"));
    const auto requests = registry.requests();
    // Both registrations had succeeded, so two PUT are followed by two DELETE requests, unlike the
    // three requests after a refusal at the registry.
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("DELETE", requests[2].method);
    EXPECT_EQ("/" + requests[0].uuid, requests[2].target);
    EXPECT_EQ("/" + requests[1].uuid, requests[3].target);
    EXPECT_TRUE(registration.registrations().empty());
}

// Goes through four cases in turn: no cache at all, an empty list, a located cache without
// services, and a located cache with services. The steps depend on what the locator holds at that
// moment, so their order matters.
TEST(ServiceRegistration, CacheFromTheLocatorAndNothingToRegister)
{
    Registry_stand_in registry;
    ASSERT_TRUE(registry.ready());
    sfw_util_test::Framework_log_capture log;
    {
        WexaServiceRegistryRegistration registration(registry.endpoint());
        // Neither setCache was called nor a cache registered with the locator, so the lookup finds
        // nothing.
        EXPECT_FALSE(registration.registerServicesImpl());
        EXPECT_EQ(1u, log.count("Error: No JSONDataCache available"));
        WexaServiceRegistryRegistration::ServiceList empty;
        sfw_db_cache_test::Media_db db;
        registration.setCache(db.cache());
        // A cache is set now, so the refusal is due to the empty list alone.
        EXPECT_FALSE(registration.registerServicesImpl(empty));
    }

    Wexa::DBData::ServiceMap none;
    Poco::SharedPtr<Wexa::JSONDataCache::JSONDataCache> emptyCache = new Wexa::JSONDataCache::JSONDataCache(none);
    ASSERT_TRUE(ApplicationServices::registerService(emptyCache));
    // A new object is needed: one that already has a cache does not ask the locator again.
    WexaServiceRegistryRegistration registration(registry.endpoint());
    EXPECT_FALSE(registration.registerServicesImpl());
    // Selecting from a cache without services counts as a failure, so this case ends before the
    // check for an empty list.
    EXPECT_EQ(1u, log.count("Error: Selection of services failed."));
    // Covers all three failures above: none of them may reach the registry.
    EXPECT_TRUE(registry.requests().empty());
    // Removed so that the next lookup finds the filled cache and not this one.
    ApplicationServices::unregisterService(emptyCache);

    sfw_db_cache_test::Media_db db;
    Poco::SharedPtr<Wexa::JSONDataCache::JSONDataCache> located = new Wexa::JSONDataCache::JSONDataCache(db.services());
    ASSERT_TRUE(ApplicationServices::registerService(located));
    WexaServiceRegistryRegistration fromLocator(registry.endpoint());
    EXPECT_TRUE(fromLocator.registerServicesImpl());
    ApplicationServices::unregisterService(located);
    // Kept for later calls although the locator let it go.
    WexaServiceRegistryRegistration::ServiceList list;
    EXPECT_TRUE(fromLocator.getServiceList(list));
    EXPECT_EQ(2u, list.size());
    // Withdrawn while the child process still runs to answer the requests.
    fromLocator.unregisterServices();
}

} // namespace
