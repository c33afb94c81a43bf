// Service list queries with arbitrary query text over a store of 30
// services: a query is answered, refused as an invalid path, or fails in a
// matching primitive with a Poco exception; it never crashes, and the
// store's list is the same afterwards.

#include "ServiceRegistryData/ServiceContainer.h"

#include "registry_host.h"

#include "sfw/rest/Command/RequestBase.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

Wexa::ServiceRegistry::Data::ServiceContainer& store()
{
    static sfw_registry_test::Registry_host host("fd00::78");
    static auto* container = [] {
        auto* made = new Wexa::ServiceRegistry::Data::ServiceContainer;
        for (int i = 0; i < 30; ++i) {
            Wexa::ServiceRegistry::Data::ServiceContainer::RecordPtr record;
            const std::string name = "svc" + std::to_string(i % 7) + (i % 2 == 0 ? "a" : "B");
            made->addService(R"({"name":")" + name + R"(","port":)" + std::to_string(8000 + i) +
                                 R"(,"description":"d)" + std::to_string(i) + R"(","versions":["1.)" +
                                 std::to_string(i) + R"(.0"],"serviceCategories":["c)" + std::to_string(i % 3) + R"("]})",
                             "::1", "", "fuzz", record);
        }
        return made;
    }();
    return *container;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& services = store();
    const std::string query(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<Wexa::Command::RequestBase> request;
    try {
        request = std::make_unique<Wexa::Command::RequestBase>(Poco::URI("/?" + query));
    } catch (const Poco::Exception&) {
        return 0;
    }
    try {
        const auto answer = services.selectServicesAsJson(*request);
        if (answer.isNull()) {
            std::abort();
        }
        const auto list = answer->getDataAsJsonArray();
        if (list.isNull() || list->size() > 30) {
            std::abort();
        }
    } catch (const Poco::Exception&) {
    }
    if (services.count() != 30) {
        std::abort();
    }
    return 0;
}
