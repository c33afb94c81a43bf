// The registry's store: the external address from the host, adding with
// duplicates and id order, lookups by id, redirect targets, owners, and the
// service list query over 26 services.

#include "ServiceRegistryData/ServiceContainer.h"

#include "registry_host.h"

#include "log_capture_channel.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Wexa::ServiceRegistry::Data::ServiceContainer;
using sfw_registry_test::Registry_host;
using RecordPtr = ServiceContainer::RecordPtr;

// Nothing is escaped, so name and description must be free of quotes and backslashes. The versions
// go in as raw JSON text, which lets a test pass "[]". body("svc", 8080) gives
// {"name":"svc","port":8080,"description":"d","versions":["1.0"]}.
std::string body(const std::string& name, int port, const std::string& description = "d",
                 const std::string& versions = R"(["1.0"])")
{
    return R"({"name":")" + name + R"(","port":)" + std::to_string(port) + R"(,"description":")" + description +
           R"(","versions":)" + versions + "}";
}

// The peer is "user " plus the identity, so add(store, json, "a") counts against "user a", while
// calls without an identity share the peer "user ". A refusal fails the test but does not stop it:
// the caller goes on with whatever record holds.
RecordPtr add(ServiceContainer& store, const std::string& json, const std::string& identity = "")
{
    RecordPtr record;
    EXPECT_EQ(ServiceContainer::OK, store.addService(json, "::1", identity, "user " + identity, record)) << json;
    return record;
}

// Sends the target through the same query parsing as a request. When paging is given it is
// overwritten by each call, with null too, so one pointer can serve several queries without
// keeping an old answer.
Poco::JSON::Array::Ptr listed(const ServiceContainer& store, const std::string& target,
                              Poco::JSON::Object::Ptr* paging = nullptr)
{
    // Braces are needed: with parentheses this would declare a function instead of an object.
    const Wexa::Command::RequestBase request{Poco::URI(target)};
    const auto answer = store.selectServicesAsJson(request);
    if (paging != nullptr) {
        *paging = answer->getPaging();
    }
    return answer->getDataAsJsonArray();
}

// A null list gives an empty vector. An entry without the key makes the conversion throw, which
// fails the test rather than skipping the entry.
std::vector<std::string> members(const Poco::JSON::Array::Ptr& list, const std::string& key)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        out.push_back(list->getObject(static_cast<unsigned>(i))->get(key).convert<std::string>());
    }
    return out;
}

// The host has to stand before a store is made, since the store's constructor asks it for the
// external address. That is why each test creates its own store in its body, when host and log are
// both in place.
class Store : public ::testing::Test {
protected:
    Registry_host host{"fd00::78"};
    sfw_util_test::Framework_log_capture log;
};

// An unusable answer does not fail the construction: the store exists with a null address and a
// fatal line in the log. Link-local and global IPv6 addresses are taken; loopback, unspecified,
// IPv4 and empty answers are not.
TEST(StoreAddress, HostAnswersDecideTheExternalAddress)
{
    const struct {
        std::string answer;
        bool accepted;
    } cases[] = {{"fd00::78", true}, {"fe80::1", true}, {"2001:db8::4", true}, {"::1", false},
                 {"::", false},      {"10.1.2.3", false}, {"", false}};
    for (const auto& c : cases) {
        // A fresh capture for each case, so that the count of one below belongs to this answer
        // alone.
        sfw_util_test::Framework_log_capture log;
        Registry_host host(c.answer);
        ServiceContainer store;
        EXPECT_EQ(1u, host.externalAddressRequests());
        EXPECT_EQ(c.accepted, !store.getExternalIPAddress().isNull()) << c.answer;
        // Only the chosen branch is evaluated, which matters because Poco's IPAddress throws for a
        // text such as "".
        const std::string line =
            c.accepted ? "Notice: Set externally used IP-Address to: \"" + Poco::Net::IPAddress(c.answer).toString() + "\"."
                       : "Fatal: Failed to get a valid external IPv6 Address. Got \"" + c.answer + "\".";
        EXPECT_EQ(1u, log.count(line)) << c.answer;
        EXPECT_EQ("/", store.getName());
    }
}

TEST(StoreAddress, NoHostOrAnUnreadableAnswerFailsTheConstruction)
{
    // The constructor looks the dispatcher up among the registered services, so none may be left
    // there when the store is made.
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    // Caught by hand instead of with EXPECT_THROW because the message is compared as well.
    try {
        ServiceContainer store;
        ADD_FAILURE() << "constructed without a host";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ("Can not start ClientConnectionManager, OEM-Dispatcher is not available!", e.message());
    }
    // All 64 bytes written, no terminating zero: read up to the buffer's end.
    Registry_host host(std::string(100, 'f'), false);
    // Unlike a terminated but unusable answer, which is only logged, this one makes the
    // constructor throw.
    EXPECT_THROW(ServiceContainer store, Poco::Exception);
}

TEST_F(Store, DuplicatesAndIdOrder)
{
    ServiceContainer store;
    const RecordPtr first = add(store, body("svc", 8080), "7");
    RecordPtr out;
    // Name, address and port decide what a duplicate is: "SVC" equals "svc", and neither the other
    // description nor the other identity makes it a new service.
    EXPECT_EQ(ServiceContainer::DUPLICATE, store.addService(body("SVC", 8080, "other"), "::1", "8", "user 8", out));
    // On DUPLICATE the caller is handed the record already stored.
    EXPECT_EQ(first.get(), out.get());
    EXPECT_EQ(1u, log.count("Trace: Addition of duplicate Service: \"SVC\" @ [::1]:8080!"));
    add(store, body("svc", 8081));
    EXPECT_EQ(2u, store.count());

    // Preset with a known record, to show that a failed addition leaves the caller's pointer as it
    // was.
    RecordPtr untouched = first;
    EXPECT_EQ(ServiceContainer::FAILED, store.addService(R"({"name":"x"})", "::1", "", "user 8", untouched));
    EXPECT_EQ(first.get(), untouched.get());
    // The cast selects the overload for discovered services, which answers a null description with
    // FAILED.
    EXPECT_EQ(ServiceContainer::FAILED,
              store.addService(static_cast<const Wexa::ServiceDiscovery::WexaServiceDescription*>(nullptr), untouched));

    for (int i = 0; i < 12; ++i) {
        add(store, body("n" + std::to_string(i), 9000 + i));
    }
    const auto ids = members(listed(store, "/"), "id");
    // Two services from above and twelve from the loop. The count comes first because an empty
    // list would also pass as sorted.
    ASSERT_EQ(14u, ids.size());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

// With both places taken, ten times the bound of distinct strangers are
// refused: the notes of refused peers stay within the bound, the note of a
// peer at its share is kept (told once), a stranger whose note went is told
// again, and what the peers hold is untouched.
TEST_F(Store, RefusedPeersAreNotedWithinABound)
{
    ServiceContainer store;
    // Two services in total and one for each peer: "user a" is stopped by its own share below, the
    // strangers by the total.
    store.setLimits({2, 1});
    add(store, body("a", 8001), "a");
    add(store, body("b", 8002), "b");
    RecordPtr out;
    // This makes "user a" the oldest note. Dropping notes purely by age would lose it during the
    // loop, and the repeated refusal after the loop would then be logged a second time.
    EXPECT_EQ(ServiceContainer::FULL, store.addService(body("a2", 8003), "::1", "a", "user a", out));
    // The identity stays empty here, so the strangers are told apart by the peer text alone.
    for (std::size_t i = 0; i < 10 * Wexa::Util::RefusedPeers::defaultBound; ++i) {
        EXPECT_EQ(ServiceContainer::FULL, store.addService(body("s" + std::to_string(i), 10000 + static_cast<int>(i)),
                                                          "::1", "", "stranger " + std::to_string(i), out));
    }
    EXPECT_EQ(Wexa::Util::RefusedPeers::defaultBound, store.refusedPeerCount());
    EXPECT_EQ(ServiceContainer::FULL, store.addService(body("a2", 8003), "::1", "a", "user a", out));
    EXPECT_EQ(ServiceContainer::FULL, store.addService(body("s0", 10000), "::1", "", "stranger 0", out));
    EXPECT_EQ(1u, log.count("by user a refused:"));
    EXPECT_EQ(2u, log.count("by stranger 0 refused:"));
    EXPECT_EQ(2u, store.count());
    EXPECT_EQ(1u, store.countOfPeer("user a"));
    EXPECT_EQ(1u, store.countOfPeer("user b"));
}

TEST_F(Store, LookupsByIdAreExact)
{
    ServiceContainer store;
    const RecordPtr record = add(store, body("svc", 8080), "7");
    const std::string id = record->getIdString();
    EXPECT_TRUE(store.getService(id).second);
    EXPECT_FALSE(store.getService(Poco::toUpper(id)).second);
    // Names are matched without regard to case, unlike ids.
    EXPECT_TRUE(store.containsService("SvC"));

    EXPECT_TRUE(store.checkIdentity(id, "7"));
    EXPECT_FALSE(store.checkIdentity(id, "8"));
    EXPECT_FALSE(store.checkIdentity(id, ""));
    // An id that is not in the store is answered with false, not with an exception.
    EXPECT_FALSE(store.checkIdentity("0a1b2c3d-0000-1000-8000-00112233aabb", "7"));
    // No owner (found by discovery, or an unidentified client): nobody matches.
    const RecordPtr unowned = add(store, body("free", 8081));
    // The record's owner is empty and so is the identity asked for. A plain comparison would call
    // them equal and let an unidentified client pass as owner of each unowned service.
    EXPECT_FALSE(store.checkIdentity(unowned->getIdString(), ""));

    // Extracting removes the record from the store but hands it over alive, so the caller can
    // still use it. The second attempt below gets false and a null pointer.
    const auto taken = store.extractByUUIDValue(id);
    EXPECT_TRUE(taken.second);
    EXPECT_EQ(record.get(), taken.first.get());
    const auto again = store.extractByUUIDValue(id);
    EXPECT_FALSE(again.second);
    EXPECT_TRUE(again.first.isNull());
    EXPECT_TRUE(store.deleteByUUIDValue(unowned->getIdString()));
    EXPECT_EQ(0u, store.count());

    add(store, body("a", 8082));
    add(store, body("b", 8083));
    // The value is given as text although the port was registered as a number.
    EXPECT_TRUE(store.deleteByAttributeValue("port", "8083"));
    EXPECT_FALSE(store.deleteByAttributeValue("port", "8083"));
    EXPECT_TRUE(store.deleteByAttributeValue("name", "a"));
    EXPECT_EQ(0u, store.count());
}

TEST_F(Store, RedirectTargets)
{
    ServiceContainer store;
    const RecordPtr svc = add(store, body("svc", 8080, "the one", R"(["1.0","2.1"])"));
    add(store, body("bare", 8081, "", "[]"));

    // The target is the service's address followed by the path as given, query and fragment
    // included. The first argument may be a name in any case or an exact id.
    const auto byName = store.getServiceRedirect("SVC", "/svc/res?x=1#f");
    ASSERT_EQ(1u, byName->size());
    const auto target = byName->getObject(0);
    EXPECT_EQ("http://[::1]:8080/svc/res?x=1#f", target->getValue<std::string>("hostAddress"));
    EXPECT_EQ("the one", target->getValue<std::string>("description"));
    EXPECT_EQ(2u, target->getArray("versions")->size());

    EXPECT_EQ(1u, store.getServiceRedirect(svc->getIdString(), "")->size());
    // An empty path becomes "/".
    EXPECT_EQ("http://[::1]:8080/",
              store.getServiceRedirect(svc->getIdString(), "")->getObject(0)->getValue<std::string>("hostAddress"));
    // An id in the wrong case is neither an id nor a name here. No match gives an empty array, not
    // null.
    EXPECT_EQ(0u, store.getServiceRedirect(Poco::toUpper(svc->getIdString()), "/")->size());
    EXPECT_EQ(0u, store.getServiceRedirect("absent", "/absent")->size());

    // A path without a leading slash gets one: "bare/x" becomes "/bare/x" after the port.
    const auto bare = store.getServiceRedirect("bare", "bare/x");
    ASSERT_EQ(1u, bare->size());
    // An empty description and an empty version list are left out of the entry.
    EXPECT_EQ(1u, bare->getObject(0)->size()) << "hostAddress only";
    EXPECT_EQ("http://[::1]:8081/bare/x", bare->getObject(0)->getValue<std::string>("hostAddress"));

    // A name may stand for several services on different ports; the answer has one entry for each.
    add(store, body("svc", 8090));
    EXPECT_EQ(2u, store.getServiceRedirect("svc", "/svc")->size());
}

// Twenty-six is one more than the default limit of 25, the smallest number for which an unlimited
// query has to page.
TEST_F(Store, ListQueriesOverTwentySixServices)
{
    ServiceContainer store;
    for (int i = 0; i < 26; ++i) {
        // Padded to two digits so that text order equals number order; otherwise "s10" would sort
        // before "s2".
        const std::string name = std::string("s") + (i < 10 ? "0" : "") + std::to_string(i);
        add(store, body(name, 8000 + i, i % 2 == 1 ? "odd" : "even"));
    }
    // The full list is the reference for the slices below, so its size and order are asserted
    // before anything is cut from it.
    std::vector<std::string> ids = members(listed(store, "/?$limit=100"), "id");
    ASSERT_EQ(26u, ids.size());
    ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids, members(listed(store, "/?$sortby=id&$limit=100"), "id"));
    EXPECT_EQ(std::vector<std::string>(ids.rbegin(), ids.rend()), members(listed(store, "/?$sortby=-id&$limit=100"), "id"));
    // The sum of from and count must not exceed 26, as nothing checks it.
    const auto slice = [&](std::size_t from, std::size_t count) {
        return std::vector<std::string>(ids.begin() + static_cast<long>(from), ids.begin() + static_cast<long>(from + count));
    };

    Poco::JSON::Object::Ptr paging;
    EXPECT_EQ(slice(0, 25), members(listed(store, "/", &paging), "id"));
    ASSERT_TRUE(paging);
    EXPECT_EQ(26, paging->getValue<int>("total"));
    EXPECT_EQ(25, paging->getValue<int>("limit"));
    EXPECT_EQ(0, paging->getValue<int>("offset"));

    // No entries are returned, yet paging is present because more was found than the limit lets
    // through.
    EXPECT_EQ(0u, listed(store, "/?$limit=0", &paging)->size());
    EXPECT_TRUE(paging);
    // Negative values count from the end: offset -1 is the last entry, index 25, and limit -3
    // takes three entries ending there, which are 23, 24 and 25.
    EXPECT_EQ(slice(23, 3), members(listed(store, "/?$offset=-1&$limit=-3"), "id"));
    // An id works as offset too, and the slice begins with that very entry: indexes 4 and 5.
    EXPECT_EQ(slice(4, 2), members(listed(store, "/?$offset=" + ids[4] + "&$limit=2"), "id"));
    // An id in the wrong case is not recognised, and the list starts at the beginning.
    EXPECT_EQ(slice(0, 2), members(listed(store, "/?$offset=" + Poco::toUpper(ids[4]) + "&$limit=2"), "id"));
    EXPECT_EQ(0u, listed(store, "/?$offset=100")->size());

    // "%25" is the encoded "%", which stands for any rest of the text. A comma separates
    // alternatives, and several members must all match: "s0%" with "odd" leaves five of the ten
    // names.
    const struct {
        std::string target;
        std::vector<std::string> names;
    } searches[] = {
        {"/?$sortby=-name&$limit=3", {"s25", "s24", "s23"}},
        {"/?name=s1%25&$sortby=name", {"s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19"}},
        {"/?name=s01,s02&$sortby=name", {"s01", "s02"}},
        {"/?name=s0%25&description=odd&$sortby=name", {"s01", "s03", "s05", "s07", "s09"}},
        // Literal text: nothing of a search value is a pattern but "%".
        {"/?name=s.*", {}},
        {"/?name=s0.", {}},
        {"/?$q=s2%25&$sortby=name", {"s20", "s21", "s22", "s23", "s24", "s25"}},
    };
    for (const auto& s : searches) {
        EXPECT_EQ(s.names, members(listed(store, s.target, &paging), "name")) << s.target;
    }
    // Speaks for the last search, which finds six.
    EXPECT_TRUE(paging.isNull()) << "at most 25 found: no paging";

    // The identity members stay whatever "$fields" names.
    const auto fields = listed(store, "/?$fields=port,description&$limit=3");
    ASSERT_EQ(3u, fields->size());
    for (std::size_t i = 0; i < fields->size(); ++i) {
        const auto object = fields->getObject(static_cast<unsigned>(i));
        std::vector<std::string> names;
        object->getNames(names);
        std::sort(names.begin(), names.end());
        // The extra parentheses keep the macro from splitting the list at its commas.
        EXPECT_EQ((std::vector<std::string>{"description", "id", "name", "port", "uri"}), names);
    }
}

}  // namespace
