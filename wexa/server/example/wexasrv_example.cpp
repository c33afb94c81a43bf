// A web-service server with one service "vehicle", its resource "doors" and
// thirty doors, which clients may list, read, create, change and delete.
//
//   wexasrv_example [configuration file]
//
// The file (default: wexasrv_example.json in the working folder) configures
// the instance "wexasrv_example". Once the server runs it prints
// "serving <absolute uri>" on stdout; it serves until SIGINT or SIGTERM.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

namespace {

constexpr int kDoors = 30;

ara::rest::Uri MakeUri(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

template <typename Value, typename V>
void AddValue(ara::rest::ogm::Object& object, const std::string& name, V value)
{
    auto* allocator = ara::rest::GetDefaultAllocator();
    object.Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
        allocator, name, ara::rest::Pointer<ara::rest::ogm::Value>(ara::rest::MakePointer<Value>(allocator, value))));
}

// Door n (1 to 30): left doors are odd, every third door is open.
ara::rest::Pointer<ara::rest::ogm::Object> DoorData(int n)
{
    auto data = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    AddValue<ara::rest::ogm::Int>(*data, "position", static_cast<long>(n));
    AddValue<ara::rest::ogm::String>(*data, "side", std::string(n % 2 == 1 ? "left" : "right"));
    AddValue<ara::rest::ogm::String>(*data, "state", std::string(n % 3 == 0 ? "open" : "closed"));
    AddValue<ara::rest::ogm::String>(*data, "color", std::string(n <= 10 ? "red" : n <= 20 ? "blue" : "green"));
    return data;
}

// The doors' resource: every door, made here or by a client, follows the
// resource's callbacks instead of the refusing ones a new object has.
class Doors : public wexa::ServerResource {
public:
    using wexa::ServerResource::ServerResource;

    std::shared_ptr<wexa::ServerElement> MakeElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri,
                                                     std::string name) override
    {
        auto door = wexa::ServerResource::MakeElement(id, uri, std::move(name));
        door->ResetCallbacks();
        return door;
    }
};

std::shared_ptr<wexa::ServerResource> MakeDoors()
{
    auto doors = ara::rest::MakeSharedPointer<Doors>(ara::rest::Uuid::MakeV4(), MakeUri("/vehicle/doors"), "doors");
    doors->SetDescription("the doors of the vehicle");
    // Clients may create, change, delete and strip doors; the callbacks of
    // the resource are those of its elements too.
    doors->SetPreAddCallback([](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&,
                                wexa::ServerReply&) { return true; });
    doors->SetPreUpdateCallback([](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&,
                                   wexa::ServerReply&) { return true; });
    doors->SetPreRemoveCallback([](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) { return true; });
    doors->SetPreRemoveFieldCallback([](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&,
                                        wexa::ServerReply&) { return true; });
    for (int n = 1; n <= kDoors; ++n) {
        const auto id = ara::rest::Uuid::MakeV4();
        char name[24];
        std::snprintf(name, sizeof name, "door-%02d", n);
        auto door = doors->MakeElement(id, MakeUri("/vehicle/doors/" + id.ToString()), name);
        door->Update(*DoorData(n));
        doors->Add(door);
    }
    return doors;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string file = argc > 1 ? argv[1] : "wexasrv_example.json";
    try {
        auto server = wexa::Server::Make("wexasrv_example", file);
        auto vehicle =
            ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), MakeUri("/vehicle"), "vehicle");
        vehicle->SetDescription("a vehicle and its doors");
        vehicle->AddServiceCategory("vehicle");
        vehicle->AddVersion("1.0");
        vehicle->Add(MakeDoors());
        server->Add(vehicle);

        server->SetStateCallback([server_ptr = std::weak_ptr<wexa::Server>(server)](wexa::ServerState state) {
            if (state != wexa::ServerState::kStarted) {
                return;
            }
            if (const auto running = server_ptr.lock()) {
                std::cout << "serving " << running->GetAbsoluteUri().ToString(false) << std::endl;
            }
        });
        // Blocked before the server's threads exist, so only sigwait takes
        // them.
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGINT);
        sigaddset(&stop_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
        server->Start(false);
        int received = 0;
        sigwait(&stop_signals, &received);
        server->Stop(false);
    } catch (const std::exception& error) {
        std::cerr << "wexasrv_example: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
