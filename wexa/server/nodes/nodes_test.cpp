// Services, resources and elements: their objects and lists as an
// application sees them, and what clients get over loopback HTTP from a
// running server (refusals that change nothing, callbacks that run without
// the changed object's data lock).

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "event/request_simulator.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "server/test/raw_http.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"
#include "wexa/format/service_category.h"
#include "wexa/format/version.h"

namespace wexa_nodes_test {

using json = nlohmann::json;
using wexa::BaseXObject;
using wexa::ServerReply;

ara::rest::Uri MakeUri(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

std::shared_ptr<wexa::ServerService> MakeService(const std::string& name)
{
    return ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), MakeUri("/" + name), name);
}

std::shared_ptr<wexa::ServerResource> MakeResource(const std::string& path, const std::string& name)
{
    return ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(), MakeUri(path), name);
}

// An element of `resource` named `name` with the number field "n".
std::shared_ptr<wexa::ServerElement> AddElement(wexa::ServerResource& resource, const std::string& name, long n)
{
    const auto id = ara::rest::Uuid::MakeV4();
    auto element = resource.MakeElement(id, MakeUri(resource.GetUri().ToString(false) + "/" + id.ToString()), name);
    auto data = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    data->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
        ara::rest::GetDefaultAllocator(), "n",
        ara::rest::Pointer<ara::rest::ogm::Value>(
            ara::rest::MakePointer<ara::rest::ogm::Int>(ara::rest::GetDefaultAllocator(), n))));
    element->Update(*data);
    // Follow the resource's callbacks instead of a new object's refusals.
    element->ResetCallbacks();
    resource.Add(element);
    return element;
}

std::vector<std::string> Names(wexa::ServerResource& resource)
{
    std::vector<std::string> names;
    for (const auto& element : resource.GetChildren()) {
        names.push_back(element->GetName());
    }
    return names;
}

TEST(ServerServiceTest, NewServiceHasItsFieldsInOrder)
{
    const auto service = MakeService("vehicle");
    const auto object = json::parse(service->ToString());
    std::vector<std::string> keys;
    const auto copy = service->ToOGM();
    for (const auto& field : *copy) {
        keys.push_back(field->GetName());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "uri", "description", "port", "serviceCategories",
                                              "privileges", "versions"}));
    EXPECT_EQ(object["description"], "");
    EXPECT_EQ(object["port"], 0);
    EXPECT_EQ(object["serviceCategories"], json::array());
    EXPECT_EQ(service->GetXObjectType(), wexa::XObjectType::kService);
}

TEST(ServerServiceTest, CategoriesPrivilegesAndVersions)
{
    const auto service = MakeService("vehicle");
    for (const char* bad : {"Car", "car1", "two words"}) {
        EXPECT_THROW(service->AddServiceCategory(std::string(bad)), std::invalid_argument) << bad;
    }
    service->AddServiceCategory(std::string("car"));
    service->AddServiceCategory(std::string());
    service->SetPrivileges({"read", "write"});
    service->AddPrivilege("admin");
    service->SetVersions(std::vector<std::string>{"one", "1.2", "2.0.1"});
    const auto object = json::parse(service->ToString());
    EXPECT_EQ(object["serviceCategories"], json::parse(R"(["car", ""])"));
    EXPECT_EQ(object["privileges"], json::parse(R"(["read", "write", "admin"])"));
    EXPECT_EQ(object["versions"].size(), 2U) << object.dump();
    EXPECT_EQ(service->GetPrivileges(), (std::vector<std::string>{"read", "write", "admin"}));
    const auto categories = service->GetServiceCategories();
    ASSERT_EQ(categories.size(), 2U);
    EXPECT_EQ(categories[0].GetValue(), "car");
    EXPECT_EQ(categories[1].GetValue(), "");
    EXPECT_TRUE(service->SetDescription("cars"));
    EXPECT_FALSE(service->SetDescription("cars"));
    EXPECT_TRUE(service->SetPort(8490));
    EXPECT_EQ(service->GetPort(), 8490);
}

// The whole-list setters replace what was there; the version list keeps
// the valid ones with one warning per malformed one, and reads back every
// stored text.
TEST(ServerServiceTest, SettingAListReplacesIt)
{
    const auto service = MakeService("vehicle");
    service->AddServiceCategory(std::string("car"));
    service->SetServiceCategories({wexa::format::ServiceCategory("media"), wexa::format::ServiceCategory("audio")});
    EXPECT_EQ(json::parse(service->ToString())["serviceCategories"], json::parse(R"(["media", "audio"])"));
    service->SetServiceCategories({});
    EXPECT_TRUE(service->GetServiceCategories().empty());

    nx::testing::Log_capture log;
    service->AddVersion("9.9");
    service->SetVersions(std::vector<wexa::format::Version>{wexa::format::Version("x.y"), wexa::format::Version(1, 2, 3)});
    EXPECT_EQ(json::parse(service->ToString())["versions"], json::parse(R"(["1.2.3"])"));
    EXPECT_EQ(log.count("is malformed, ignoring"), 1U) << ::testing::PrintToString(log.texts());
    EXPECT_TRUE(log.contains_prefix(ara::log::LogLevel::kWarn, "Version")) << ::testing::PrintToString(log.texts());
    const auto versions = service->GetVersions();
    ASSERT_EQ(versions.size(), 1U);
    EXPECT_EQ(versions[0].GetValue(), "1.2.3");
    // A text a client stored that is no category is skipped with the
    // object model's visit error.
    const auto stored = ara::rest::serialize::JSONSerializer().Deserialize(R"({"serviceCategories":["car","Bad"]})");
    service->UpdateWithoutCallback(*stored);
    const auto categories = service->GetServiceCategories();
    ASSERT_EQ(categories.size(), 1U);
    EXPECT_EQ(categories[0].GetValue(), "car");
    EXPECT_TRUE(log.contains_prefix(ara::log::LogLevel::kError, "Failed to call Visit. Visitor throws, details:"))
        << ::testing::PrintToString(log.texts());
    EXPECT_EQ(service->GetDescription(), "");
    EXPECT_TRUE(service->SetDescription("cars"));
    EXPECT_EQ(service->GetDescription(), "cars");
}

TEST(ServerServiceTest, ScheduleOnADetachedServiceThrows)
{
    const auto service = MakeService("vehicle");
    bool ran = false;
    try {
        service->Schedule([&] { ran = true; }, std::chrono::microseconds(0));
        FAIL() << "scheduled on a detached service";
    } catch (const std::domain_error& error) {
        EXPECT_STREQ(error.what(), "Service is detached");
    }
    EXPECT_FALSE(ran);
}

TEST(ServerServiceTest, AddAndRemoveHandTheTreeLockOnAndBack)
{
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    const auto service = MakeService("vehicle");
    const auto doors = MakeResource("/vehicle/doors", "doors");
    const auto seats = MakeResource("/vehicle/seats", "seats");
    const auto door = AddElement(*doors, "door", 1);
    EXPECT_TRUE(service->Add(doors));
    EXPECT_FALSE(service->Add(doors));
    EXPECT_FALSE(service->Add(nullptr));
    EXPECT_TRUE(service->Add(seats));
    EXPECT_EQ(service->GetChildCount(), 2U);
    EXPECT_TRUE(server->Add(service));
    EXPECT_FALSE(server->Add(service));
    EXPECT_EQ(server->GetChildCount(), 1U);
    server->Remove(ara::rest::Uuid::MakeV4());
    EXPECT_EQ(server->GetChildCount(), 1U);

    // One lock for the whole attached tree.
    EXPECT_EQ(service->GetMutex(), server->GetMutex());
    EXPECT_EQ(doors->GetMutex(), server->GetMutex());
    EXPECT_EQ(server->FindByNameRecursive("door"), door);
    EXPECT_EQ(server->FindByUuidRecursive(door->GetUuid().ToString()), door);
    EXPECT_EQ(server->FindByUriRecursive(door->GetUri().ToString(false)), door);
    EXPECT_EQ(server->FindByNameRecursive("Server"), server);
    EXPECT_EQ(server->FindByNameRecursive("wheel"), nullptr);

    service->Remove(ara::rest::Uuid::MakeV4());
    EXPECT_EQ(service->GetChildCount(), 2U);
    service->Remove(doors->GetUuid());
    ASSERT_EQ(service->GetChildCount(), 1U);
    EXPECT_EQ(service->GetChildren()[0], seats);
    EXPECT_TRUE(doors->IsDeleted());
    EXPECT_TRUE(doors->IsNew());
    EXPECT_EQ(doors->GetParent(), nullptr);
    EXPECT_NE(doors->GetMutex(), server->GetMutex());

    server->Remove(service->GetUuid());
    EXPECT_EQ(server->GetChildCount(), 0U);
    EXPECT_NE(service->GetMutex(), server->GetMutex());
    EXPECT_EQ(seats->GetMutex(), service->GetMutex());
    EXPECT_EQ(server->FindByNameRecursive("seats"), nullptr);
}

// One thread adds resources to a service and removes them again while
// another attaches the service to a server and detaches it: whichever
// comes first, every resource the service holds ends on the service's lock,
// the service on the server's while attached and on a lock of its own once
// detached.
TEST(ServerServiceTest, ResourcesComeAndGoWhileTheServiceIsAttachedAndDetached)
{
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    const auto service = MakeService("vehicle");
    const int rounds = nx::testing::rounds(300, 3000);
    std::atomic<bool> done{false};
    std::thread attaching([&] {
        while (!done.load()) {
            server->Add(service);
            server->Remove(service->GetUuid());
        }
    });
    std::vector<std::shared_ptr<wexa::ServerResource>> kept;
    for (int i = 0; i < rounds; ++i) {
        auto resource = MakeResource("/vehicle/r" + std::to_string(i), "r" + std::to_string(i));
        (void)AddElement(*resource, "e" + std::to_string(i), i);
        ASSERT_TRUE(service->Add(resource));
        if (i % 2 == 1) {
            service->Remove(kept.back()->GetUuid());
            kept.pop_back();
        }
        kept.push_back(resource);
    }
    done.store(true);
    attaching.join();
    ASSERT_EQ(service->GetChildCount(), kept.size());
    EXPECT_NE(service->GetMutex(), server->GetMutex());
    for (const auto& resource : kept) {
        EXPECT_EQ(resource->GetMutex(), service->GetMutex()) << resource->GetName();
    }
    server->Add(service);
    EXPECT_EQ(service->GetMutex(), server->GetMutex());
    for (const auto& resource : kept) {
        EXPECT_EQ(resource->GetMutex(), server->GetMutex()) << resource->GetName();
    }
}

TEST(ServerResourceTest, AddTwiceKeepsOneEntryAndRemoveKeepsOrder)
{
    const auto doors = MakeResource("/vehicle/doors", "doors");
    EXPECT_EQ(doors->GetDescription(), "");
    EXPECT_TRUE(doors->SetDescription("the doors"));
    EXPECT_EQ(doors->GetDescription(), "the doors");
    const auto a = AddElement(*doors, "a", 1);
    const auto b = AddElement(*doors, "b", 2);
    const auto c = AddElement(*doors, "c", 3);
    b->SetDeleted(true);
    EXPECT_FALSE(doors->Add(b));
    EXPECT_FALSE(b->IsDeleted());
    EXPECT_EQ(Names(*doors), (std::vector<std::string>{"a", "b", "c"}));
    doors->Remove(ara::rest::Uuid::MakeV4());
    doors->Remove(b->GetUuid());
    EXPECT_EQ(Names(*doors), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(b->IsDeleted());
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(doors->FindByUuidRecursive(c->GetUuid().ToString()), c);
    EXPECT_EQ(doors->GetQueryHash(MakeUri("/vehicle/doors")), doors->GetQueryHash(MakeUri("/vehicle/doors")));
    EXPECT_EQ(doors->GetXObjectType(), wexa::XObjectType::kResource);
    EXPECT_EQ(a->GetXObjectType(), wexa::XObjectType::kElement);
}

// What a websocket subscriber of `uri` would be sent by `node`: the array's
// size for a bare array, else the object.
struct WsAnswer {
    bool is_array = false;
    unsigned long size = 0;
    json object;
};

ara::rest::Pointer<ara::rest::ogm::Object> ParseObject(const std::string& text)
{
    return ara::rest::serialize::JSONSerializer().Deserialize(text);
}

WsAnswer ReadOverWebsocket(wexa::XObjectEndpoint& node, const std::string& uri)
{
    const ara::rest::event::RequestSimulator::Handler handler = [&](const ara::rest::ServerRequest& request,
                                                                    ara::rest::ServerReply& reply) {
        wexa::ServerReply wrapped(reply, true);
        node.OnWsQuery(request.GetHeader().GetUri(), wrapped);
    };
    ara::rest::event::RequestSimulator simulator(handler);
    EXPECT_EQ(simulator.Simulate(MakeUri(uri)), 200) << uri;
    WsAnswer answer;
    if (simulator.m_array) {
        answer.is_array = true;
        answer.size = simulator.m_array->GetSize();
    } else if (simulator.m_object) {
        answer.object = json::parse(ara::rest::serialize::JSONSerializer().Serialize(simulator.m_object));
    }
    return answer;
}

TEST(WebsocketListsTest, EachListHasItsForm)
{
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    const auto service = MakeService("vehicle");
    service->AddPrivilege("secret");
    const auto doors = MakeResource("/vehicle/doors", "doors");
    for (long n = 1; n <= 3; ++n) {
        AddElement(*doors, "d" + std::to_string(n), n);
    }
    service->Add(doors);
    server->Add(service);

    // The change hashes of the lists follow what the list holds.
    const auto list = MakeUri("/vehicle/doors");
    const auto before = doors->GetQueryHash(list);
    const auto services = server->GetQueryHash(MakeUri("/"));
    EXPECT_EQ(doors->GetQueryHash(list), before);
    doors->GetChildren()[0]->Update(*ParseObject(R"({"n": 10})"));
    EXPECT_NE(doors->GetQueryHash(list), before);
    EXPECT_EQ(server->GetQueryHash(MakeUri("/")), services);
    EXPECT_EQ(service->GetQueryHash(MakeUri("/vehicle")), service->GetQueryHash(MakeUri("/vehicle")));
    doors->GetChildren()[0]->Update(*ParseObject(R"({"n": 1})"));

    // Unpaged element lists are bare arrays, filtered ones too.
    EXPECT_EQ(ReadOverWebsocket(*doors, "/vehicle/doors").size, 3U);
    EXPECT_EQ(ReadOverWebsocket(*doors, "/vehicle/doors?n=2").size, 1U);
    // The service list takes filters here (the HTTP read refuses them).
    EXPECT_EQ(ReadOverWebsocket(*server, "/?name=vehicle").size, 1U);

    struct Case {
        wexa::XObjectEndpoint* node;
        const char* uri;
        std::vector<std::string> keys;
        std::size_t items;
        int total;
    };
    for (const Case& c : {
             Case{doors.get(), "/vehicle/doors?$limit=2", {"data", "paging"}, 2, 3},
             Case{doors.get(), "/vehicle/doors?$limit=0", {"data", "paging"}, 0, 3},
             Case{service.get(), "/vehicle", {"data", "service"}, 1, 1},
             Case{service.get(), "/vehicle?$limit=0", {"data", "paging", "service"}, 0, 1},
             Case{server.get(), "/?$limit=0", {"data", "paging"}, 0, 1},
         }) {
        const auto answer = ReadOverWebsocket(*c.node, c.uri);
        ASSERT_FALSE(answer.is_array) << c.uri;
        std::vector<std::string> keys;
        for (const auto& [key, value] : answer.object.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys) << c.uri << " " << answer.object.dump();
        EXPECT_EQ(answer.object["data"].size(), c.items) << c.uri;
        if (answer.object.contains("paging")) {
            // The four-value form, also when only counting.
            EXPECT_EQ(answer.object["paging"]["total"], c.total) << c.uri;
            EXPECT_TRUE(answer.object["paging"].contains("totalPages")) << c.uri;
        }
        if (answer.object.contains("service")) {
            EXPECT_EQ(answer.object["service"]["name"], "vehicle");
            EXPECT_FALSE(answer.object["service"].contains("privileges"));
        }
    }
}

// A service's resource list refuses a property filter and "$q" alike over
// HTTP and over the websocket, with the warning and no post-get callback;
// paging, sorting and field selection pass.
TEST(WebsocketListsTest, AServicesResourceListRefusesFiltersOverEitherRead)
{
    const auto service = MakeService("vehicle");
    for (const char* name : {"doors", "seats"}) {
        service->Add(MakeResource(std::string("/vehicle/") + name, name));
    }
    int post_gets = 0;
    service->SetPostGetCallback([&](std::shared_ptr<BaseXObject>) { ++post_gets; });
    const struct {
        const char* uri;
        int status;
    } cases[] = {
        {"/vehicle?name=doors", 400}, {"/vehicle?$q=doors", 400},       {"/vehicle/?name=doors", 400},
        {"/vehicle?$limit=1", 200},   {"/vehicle?$sortby=name", 200}, {"/vehicle?$fields=name", 200},
    };
    for (const bool websocket : {false, true}) {
        for (const auto& c : cases) {
            const ara::rest::event::RequestSimulator::Handler handler =
                [&](const ara::rest::ServerRequest& request, ara::rest::ServerReply& reply) {
                    wexa::ServerReply wrapped(reply, websocket);
                    if (websocket) {
                        service->OnWsQuery(request.GetHeader().GetUri(), wrapped);
                    } else {
                        service->OnQuery(request.GetHeader().GetUri(), wrapped);
                    }
                };
            nx::testing::Log_capture log;
            post_gets = 0;
            ara::rest::event::RequestSimulator simulator(handler);
            EXPECT_EQ(simulator.Simulate(MakeUri(c.uri)), c.status) << c.uri << " websocket " << websocket;
            const bool refused = c.status == 400;
            EXPECT_EQ(log.contains(ara::log::LogLevel::kWarn, "Queries with freetext and filtering are not accepted"),
                      refused)
                << c.uri << " websocket " << websocket << ::testing::PrintToString(log.texts());
            EXPECT_EQ(post_gets, refused ? 0 : 1) << c.uri << " websocket " << websocket;
        }
    }
}

// The hash the REST server keeps for the data message that a websocket read
// of `uri` sends.
std::uint64_t SentHash(wexa::XObjectEndpoint& node, const std::string& uri)
{
    const ara::rest::event::RequestSimulator::Handler handler = [&](const ara::rest::ServerRequest& request,
                                                                    ara::rest::ServerReply& reply) {
        wexa::ServerReply wrapped(reply, true);
        node.OnWsQuery(request.GetHeader().GetUri(), wrapped);
    };
    ara::rest::event::RequestSimulator simulator(handler);
    EXPECT_EQ(simulator.Simulate(MakeUri(uri)), 200) << uri;
    return simulator.m_object ? simulator.m_object->GetHash() : simulator.m_array ? simulator.m_array->GetHash() : 0;
}

// A list's query hash is that of what its subscriber is sent, paged or not,
// so a subscriber whose view did not change is not sent it again.
TEST(WebsocketListsTest, ElementListsHashAsTheirWebsocketAnswer)
{
    const auto doors = MakeResource("/vehicle/doors", "doors");
    for (long n = 1; n <= 5; ++n) {
        AddElement(*doors, "d" + std::to_string(n), n);
    }
    for (const char* uri : {"/vehicle/doors", "/vehicle/doors?n=2", "/vehicle/doors?$limit=2",
                            "/vehicle/doors?$limit=2&$offset=2&$fields=n", "/vehicle/doors?$limit=0",
                            "/vehicle/doors?$limit=-2&$offset=-1"}) {
        EXPECT_EQ(doors->GetQueryHash(MakeUri(uri)), SentHash(*doors, uri)) << uri;
    }
}

// The service and server lists hash as the objects and references they are
// sent as, and follow what their subscribers see.
TEST(WebsocketListsTest, ServiceAndServerListsHashAsTheirWebsocketAnswer)
{
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    const auto service = MakeService("vehicle");
    for (const char* name : {"doors", "seats"}) {
        const auto resource = MakeResource(std::string("/vehicle/") + name, name);
        AddElement(*resource, "a", 1);
        service->Add(resource);
    }
    server->Add(service);
    const auto check = [&](const char* what) {
        for (const auto& [node, uri] : std::vector<std::pair<wexa::XObjectEndpoint*, const char*>>{
                 {service.get(), "/vehicle"}, {service.get(), "/vehicle/"}, {service.get(), "/vehicle?$limit=1"},
                 {service.get(), "/vehicle?$limit=0"}, {service.get(), "/vehicle?$fields=name"},
                 {server.get(), "/"}, {server.get(), "/?$limit=1"}, {server.get(), "/?name=vehicle"}}) {
            EXPECT_EQ(node->GetQueryHash(MakeUri(uri)), SentHash(*node, uri)) << what << " " << uri;
        }
    };
    check("first");
    const auto services = server->GetQueryHash(MakeUri("/"));
    const auto resources = service->GetQueryHash(MakeUri("/vehicle"));
    service->Add(MakeResource("/vehicle/windows", "windows"));
    EXPECT_NE(service->GetQueryHash(MakeUri("/vehicle")), resources);
    EXPECT_EQ(server->GetQueryHash(MakeUri("/")), services);
    server->Add(MakeService("cabin"));
    EXPECT_NE(server->GetQueryHash(MakeUri("/")), services);
    check("after adds");
}

// A running server with /vehicle/doors holding the elements d1 to d3 (n = 1
// to 3), whose requests the test sends over loopback.
class ServedTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = wexa::Server::Make("127.0.0.1", 0);
        auto service = MakeService("vehicle");
        m_doors = MakeResource("/vehicle/doors", "doors");
        for (long n = 1; n <= 3; ++n) {
            m_elements.push_back(AddElement(*m_doors, "d" + std::to_string(n), n));
        }
        service->Add(m_doors);
        m_server->Add(service);
        m_server->Start(false);
        ASSERT_TRUE(nx::testing::eventually([&] { return m_server->IsRunning(); }));
        m_port = m_server->GetPort();
    }
    void TearDown() override { m_server->Stop(true); }

    ara::rest::test::Raw_reply Send(const std::string& method, const std::string& target,
                                    const std::string& body = std::string())
    {
        ara::rest::test::Raw_http http("127.0.0.1", m_port);
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                              "\r\nConnection: close\r\n";
        if (!body.empty()) {
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        }
        http.send(request + "\r\n" + body);
        return http.read_reply();
    }

    std::vector<long> Numbers()
    {
        std::vector<long> numbers;
        for (const auto& element : m_doors->GetChildren()) {
            numbers.push_back(json::parse(element->ToString())["n"].get<long>());
        }
        return numbers;
    }

    std::shared_ptr<wexa::Server> m_server;
    std::shared_ptr<wexa::ServerResource> m_doors;
    std::vector<std::shared_ptr<wexa::ServerElement>> m_elements;
    std::uint16_t m_port = 0;
};

TEST_F(ServedTreeTest, OneRefusalLeavesEveryMatchUnchanged)
{
    // Which element refuses, and how: the answer, and that no element
    // changed or went away.
    enum class Refusal { kFalse, kThrows };
    struct Case {
        const char* what;
        Refusal refusal;
        int status;
    };
    for (const Case& c : {Case{"returns false", Refusal::kFalse, 403}, Case{"throws", Refusal::kThrows, 500}}) {
        std::vector<std::string> asked;
        auto refuse_second = [&, c](const std::shared_ptr<BaseXObject>& object) {
            asked.push_back(object->GetName());
            if (object->GetName() != "d2") {
                return true;
            }
            if (c.refusal == Refusal::kThrows) {
                throw std::runtime_error("no");
            }
            return false;
        };
        m_doors->SetPreUpdateCallback([&](std::shared_ptr<BaseXObject> object, const ara::rest::ogm::Object&,
                                          ServerReply&) { return refuse_second(object); });
        m_doors->SetPreRemoveCallback(
            [&](std::shared_ptr<BaseXObject> object, ServerReply&) { return refuse_second(object); });

        EXPECT_EQ(Send("POST", "/vehicle/doors?n=1,2,3", R"({"n": 9})").status(), c.status) << c.what;
        EXPECT_EQ(Numbers(), (std::vector<long>{1, 2, 3})) << c.what;
        EXPECT_EQ(asked, (std::vector<std::string>{"d1", "d2"})) << c.what;
        asked.clear();
        EXPECT_EQ(Send("DELETE", "/vehicle/doors?n=1,2,3").status(), c.status) << c.what;
        EXPECT_EQ(Names(*m_doors), (std::vector<std::string>{"d1", "d2", "d3"})) << c.what;
        EXPECT_EQ(asked, (std::vector<std::string>{"d1", "d2"})) << c.what;
    }
    // Allowed: the selected ones change or go, the others stay.
    m_doors->SetPreUpdateCallback(
        [](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&, ServerReply&) { return true; });
    m_doors->SetPreRemoveCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return true; });
    EXPECT_EQ(Send("POST", "/vehicle/doors?n=1,3", R"({"n": 9, "id": "x"})").status(), 200);
    EXPECT_EQ(Numbers(), (std::vector<long>{9, 2, 9}));
    EXPECT_EQ(Send("DELETE", "/vehicle/doors?n=9").status(), 200);
    EXPECT_EQ(Names(*m_doors), (std::vector<std::string>{"d2"}));
    EXPECT_EQ(Send("GET", "/vehicle/doors/" + m_elements[0]->GetUuid().ToString()).status(), 404);
}

// A service's identity is its id, uri and name in an ok envelope, not the
// endpoint's plain-text Uuid.
TEST_F(ServedTreeTest, AServicesIdentityIsItsReferenceInAnEnvelope)
{
    const auto services = m_server->GetServices();
    ASSERT_EQ(services.size(), 1);
    const auto service = *services.begin();
    for (const std::string target : {"/vehicle/$id", "/vehicle?$id"}) {
        const auto reply = Send("GET", target);
        ASSERT_EQ(reply.status(), 200) << target << "\n" << reply.body;
        const auto body = json::parse(reply.body);
        ASSERT_EQ(body["data"].size(), 1U) << reply.body;
        const auto& identity = body["data"][0];
        EXPECT_EQ(identity.size(), 3U) << reply.body;
        EXPECT_EQ(identity["id"], service->GetUuid().ToString());
        EXPECT_EQ(identity["uri"], "/vehicle");
        EXPECT_EQ(identity["name"], "vehicle");
        EXPECT_TRUE(body.contains("status")) << reply.body;
    }
}

TEST_F(ServedTreeTest, ChangesNeedTheApplicationsConsent)
{
    // Changes are refused while no callback of the application allows
    // them: first with the refusing ones every new object has (here the
    // service's), then with none in effect anywhere up to the server.
    const auto element = m_elements[0]->GetUuid().ToString();
    auto clear = [](wexa::ServerXObject& object) {
        object.SetPreAddCallback(nullptr);
        object.SetPreUpdateCallback(nullptr);
        object.SetPreRemoveCallback(nullptr);
        object.SetPreRemoveFieldCallback(nullptr);
    };
    clear(*m_doors);
    struct Case {
        const char* method;
        std::string target;
        const char* body;
        int status;
    };
    const std::vector<Case> cases{
        Case{"POST", "/vehicle/doors", R"({"n": 4})", 403},
        Case{"PUT", "/vehicle/doors/" + ara::rest::Uuid::MakeV4().ToString(), R"({"n": 4})", 403},
        Case{"POST", "/vehicle/doors?n=1", R"({"n": 4})", 403},
        Case{"DELETE", "/vehicle/doors?n=1", "", 403},
        Case{"DELETE", "/vehicle/doors/" + element, "", 403},
        Case{"DELETE", "/vehicle/doors/" + element + "?$fields=n", "", 403},
        Case{"DELETE", "/vehicle/doors/" + element + "?n=1", "", 400},
        Case{"DELETE", "/vehicle/doors/" + element + "?$fields=id", "", 400},
    };
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            clear(*std::static_pointer_cast<wexa::ServerXObject>(m_doors->GetParent()));
            clear(*m_server);
        }
        for (const Case& c : cases) {
            EXPECT_EQ(Send(c.method, c.target, c.body).status(), c.status)
                << c.method << " " << c.target << " round " << round;
        }
    }
    EXPECT_EQ(Names(*m_doors), (std::vector<std::string>{"d1", "d2", "d3"}));
    EXPECT_EQ(Numbers(), (std::vector<long>{1, 2, 3}));
}

TEST_F(ServedTreeTest, PostChangeCallbacksRunWithoutTheDataLock)
{
    // Another thread reads the changed object while the callback runs: it
    // would wait for ever if the callback held the object's data lock.
    std::vector<std::string> seen;
    auto read_elsewhere = [&](const std::shared_ptr<BaseXObject>& object, const char* what) {
        // Detached, so that a reader stuck on a held lock fails the check
        // instead of hanging the test.
        auto done = std::make_shared<std::promise<void>>();
        auto read = done->get_future();
        std::thread([object, done] {
            static_cast<void>(object->ToString());
            done->set_value();
        }).detach();
        if (read.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            seen.push_back(what);
        }
    };
    m_doors->SetPreUpdateCallback(
        [](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&, ServerReply&) { return true; });
    m_doors->SetPreRemoveFieldCallback(
        [](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&, ServerReply&) { return true; });
    m_doors->SetPostUpdateCallback([&](std::shared_ptr<BaseXObject> object) { read_elsewhere(object, "update"); });
    m_doors->SetPostRemoveFieldCallback(
        [&](std::shared_ptr<BaseXObject> object, const ara::rest::ogm::Object&) { read_elsewhere(object, "fields"); });
    const auto target = "/vehicle/doors/" + m_elements[1]->GetUuid().ToString();
    EXPECT_EQ(Send("POST", "/vehicle/doors?n=2", R"({"n": 7})").status(), 200);
    EXPECT_EQ(Send("DELETE", target + "?$fields=n").status(), 200);
    EXPECT_EQ(seen, (std::vector<std::string>{"update", "fields"}));
    EXPECT_FALSE(json::parse(m_elements[1]->ToString()).contains("n"));
}

TEST_F(ServedTreeTest, ApplicationChangesWhileClientsRead)
{
    // An application thread adds, changes and removes elements while a
    // client lists and reads them: every answer is whole JSON, 200 or 404.
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    std::thread application([&] {
        for (int i = 0; i < 150; ++i) {
            const auto extra = AddElement(*m_doors, "x" + std::to_string(i), 100 + i);
            m_elements[0]->Update(*ParseObject("{\"n\": " + std::to_string(i) + "}"));
            m_doors->Remove(extra->GetUuid());
            ++changes;
        }
        done = true;
    });
    int reads = 0;
    const auto element = "/vehicle/doors/" + m_elements[1]->GetUuid().ToString();
    while (!done || reads < 20) {
        for (const auto& target : {std::string("/vehicle/doors?$sortby=-n"), element, std::string("/")}) {
            const auto reply = Send("GET", target);
            ASSERT_TRUE(reply.status() == 200 || reply.status() == 404) << reply.status_line;
            ASSERT_TRUE(json::accept(reply.body)) << reply.body;
        }
        ++reads;
    }
    application.join();
    EXPECT_EQ(changes.load(), 150);
    EXPECT_EQ(Names(*m_doors), (std::vector<std::string>{"d1", "d2", "d3"}));
}

// The application adds and removes a whole service, and a resource of the
// served service, again and again while a client reads the tree: every
// answer is whole JSON, 200 or 404, and the tree ends as it began.
TEST_F(ServedTreeTest, ServicesAndResourcesComeAndGoWhileClientsRead)
{
    const auto vehicle = std::dynamic_pointer_cast<wexa::ServerService>(m_doors->GetParent());
    ASSERT_TRUE(vehicle);
    std::atomic<bool> done{false};
    std::thread application([&] {
        for (int i = 0; i < 100; ++i) {
            auto extra = MakeService("extra");
            auto lights = MakeResource("/extra/lights", "lights");
            (void)AddElement(*lights, "l" + std::to_string(i), i);
            extra->Add(lights);
            m_server->Add(extra);
            auto windows = MakeResource("/vehicle/windows", "windows");
            vehicle->Add(windows);
            m_server->Remove(extra->GetUuid());
            vehicle->Remove(windows->GetUuid());
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads < 20) {
        for (const char* target : {"/", "/vehicle", "/extra", "/extra/lights", "/vehicle/windows"}) {
            const auto reply = Send("GET", target);
            ASSERT_TRUE(reply.status() == 200 || reply.status() == 404) << target << ": " << reply.status_line;
            ASSERT_TRUE(json::accept(reply.body)) << target << ": " << reply.body;
        }
        ++reads;
    }
    application.join();
    EXPECT_EQ(Send("GET", "/extra").status(), 404);
    EXPECT_EQ(Send("GET", "/vehicle/windows").status(), 404);
    EXPECT_EQ(m_server->GetChildren().size(), 1u);
    EXPECT_EQ(vehicle->GetChildCount(), 1u);
    EXPECT_EQ(Send("GET", "/vehicle/doors").status(), 200);
}

// An element's GET takes its id only as the last path segment, in the
// lower-case form it was made with: an id with more after it is refused
// 400, one in capitals names no route (the server's 404). Every refusal
// carries the server's timestamp, as its other answers do.
TEST_F(ServedTreeTest, AnElementGetTakesItsIdOnlyInItsOwnForm)
{
    const ara::rest::Uuid id("0a5fb4cb-2a9b-4d41-9f00-293a854351ae");
    const auto element = m_doors->MakeElement(id, MakeUri("/vehicle/doors/" + id.ToString()), "fixed");
    element->ResetCallbacks();
    ASSERT_TRUE(m_doors->Add(element));
    m_server->SetIncludeTimestamp(true);
    struct Case {
        std::string form;
        int status;
    };
    const std::string own = "0a5fb4cb-2a9b-4d41-9f00-293a854351ae";
    const std::vector<Case> cases{
        {own, 200},
        {own + "?$id", 200},
        {own + "/", 400},
        {own + "//", 400},
        {own + "/x", 400},
        {own + "/$id", 400},
        {own + "/123e4567-e89b-12d3-a456-426614174000", 400},
        {"0A5FB4CB-2A9B-4D41-9F00-293A854351AE", 404},
        {"0a5fB4cb-2a9b-4d41-9f00-293a854351ae", 404},
    };
    for (const Case& c : cases) {
        const auto reply = Send("GET", "/vehicle/doors/" + c.form);
        EXPECT_EQ(reply.status(), c.status) << c.form << "\n" << reply.body;
        if (c.status == 200) {
            continue;
        }
        const auto body = json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("timestamp")) << c.form << "\n" << reply.body;
    }
    EXPECT_EQ(json::parse(Send("GET", "/vehicle/doors/" + own).body)["data"]["name"], "fixed");
}

TEST_F(ServedTreeTest, ElementsAddedWhileServedAreRouted)
{
    const auto late = AddElement(*m_doors, "late", 4);
    const auto reply = Send("GET", "/vehicle/doors/" + late->GetUuid().ToString());
    ASSERT_EQ(reply.status(), 200);
    EXPECT_EQ(json::parse(reply.body)["data"]["name"], "late");
    m_doors->Remove(late->GetUuid());
    EXPECT_EQ(Send("GET", "/vehicle/doors/" + late->GetUuid().ToString()).status(), 404);
    EXPECT_FALSE(late->IsRouted());
}

// An element added to a served resource while another thread holds the
// tree lock and takes the resource out of its service: the add waits for
// the lock, and once it has it the resource is no longer served, so the
// element gets no routes in the server's router.
TEST_F(ServedTreeTest, AnElementAddedWhileItsResourceLeavesTheTreeIsNotRouted)
{
    const auto vehicle = std::dynamic_pointer_cast<wexa::ServerService>(m_doors->GetParent());
    ASSERT_TRUE(vehicle);
    const std::size_t routes_before = m_server->GetRouter().RouteCount();
    const auto id = ara::rest::Uuid::MakeV4();
    const auto late = m_doors->MakeElement(id, MakeUri("/vehicle/doors/" + id.ToString()), "late");
    std::atomic<pid_t> adder{0};
    std::future<bool> added;
    {
        const auto tree_lock = m_server->LockChildren();
        added = std::async(std::launch::async, [&] {
            adder = static_cast<pid_t>(::syscall(SYS_gettid));
            return m_doors->Add(late);
        });
        ASSERT_TRUE(nx::testing::eventually([&] { return adder != 0 && nx::testing::thread_sleeps(adder); }));
        vehicle->Remove(m_doors->GetUuid());
    }
    EXPECT_TRUE(added.get());
    EXPECT_EQ(m_doors->GetChildCount(), 4U);
    EXPECT_FALSE(late->IsRouted());
    // The routes of the resource and of its three elements went, and no
    // new ones came.
    const auto spare = ara::rest::Uuid::MakeV4();
    const std::size_t per_node =
        m_doors->MakeElement(spare, MakeUri("/vehicle/doors/" + spare.ToString()), "spare")->GetRoutes().size();
    EXPECT_EQ(m_server->GetRouter().RouteCount(), routes_before - 4 * per_node);
    EXPECT_EQ(Send("GET", "/vehicle/doors/" + id.ToString()).status(), 404);
}

} // namespace wexa_nodes_test
