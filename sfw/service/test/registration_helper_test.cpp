/*
 * Runs the registration helper against a live child registry and compares three views of each
 * step: the identifiers a service adopted, the helper's own list, and the DELETE requests the
 * registry recorded. The fixture starts a fresh registry for each test, so the lists and records
 * begin empty. Log lines are captured to check the reported failures and are printed when a test
 * fails.
 */
#include "sfw/service/Registry/ServiceRegistrationHelper.h"
#include "sfw/service/Registry/ServiceRegistry.h"

#include "fake_registry.h"
#include "log_capture_channel.h"

#include <gtest/gtest.h>

namespace {

using sfw_service_test::FakeRegistry;
using Wexa::MicroServiceInfo;
using Wexa::Service::RegistryEndpoint;
using Wexa::Service::ServiceRegistrationHelper;

// A service object that records the identifiers it adopted.
class OwnService : public MicroServiceInfo {
public:
    OwnService(const std::string& name, Poco::UInt16 port) : MicroServiceInfo(Wexa::Data::XObjectId(-1))
    {
        setName(name);
        setPort(port);
        setDescription("own");
        setPrivileges(Wexa::Data::AttributeValueStringArray());
        setServiceCategories(Wexa::Data::AttributeValueStringArray());
        setVersions(Wexa::Data::AttributeValueStringArray());
    }
    // The refusal comes before the base call, so a refused identifier is neither stored nor
    // recorded in `adopted`.
    void updateServiceId(const Poco::UUID& id) override
    {
        if (refuseId) {
            throw Poco::DataException("cannot adopt the id");
        }
        MicroServiceInfo::updateServiceId(id);
        adopted.push_back(id.toString());
    }

    bool refuseId = false;
    std::vector<std::string> adopted;
};

class RegistrationHelper : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against port 0.
    void SetUp() override { ASSERT_TRUE(registry.ready()) << "the python3 stand-in registry did not start"; }
    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& line : log.containing("Error: ")) {
                std::cerr << line.text << "\n";
            }
        }
    }

    // Cuts the leading slash off each target. The list shows what was asked for, including
    // removals the registry refused.
    std::vector<std::string> deletedIds() const
    {
        std::vector<std::string> ids;
        for (const auto& r : registry.requests("DELETE")) {
            ids.push_back(r.target.substr(1));
        }
        return ids;
    }

    sfw_util_test::Framework_log_capture log;
    // Must stay above `helper`, whose initialiser reads the port.
    FakeRegistry registry;
    ServiceRegistrationHelper helper{RegistryEndpoint("::1", static_cast<Poco::UInt16>(registry.port()))};
};

TEST_F(RegistrationHelper, RemovesByNameAndPortInRegistrationOrder)
{
    OwnService a("svc", 1);
    OwnService b("svc", 2);
    ASSERT_TRUE(helper.registerService(a));
    ASSERT_TRUE(helper.registerService(b));
    ASSERT_TRUE(helper.registerService(a));  // no duplicate check: a second registration
    ASSERT_EQ(2u, a.adopted.size());
    ASSERT_EQ(1u, b.adopted.size());
    EXPECT_NE(a.adopted[0], a.adopted[1]);
    ASSERT_EQ(3u, helper.registrations().size());

    // Name and port must both match; either one alone removes nothing and sends nothing.
    helper.unregisterService("svc", 3);
    helper.unregisterService("other", 1);
    EXPECT_TRUE(registry.requests("DELETE").empty());

    helper.unregisterService("svc", 2);
    EXPECT_EQ((std::vector<std::string>{b.adopted[0]}), deletedIds());
    // One call removes both registrations of `a`, the older first. The repeated call finds no
    // entry and sends nothing, so the record ends at three identifiers.
    helper.unregisterService("svc", 1);
    helper.unregisterService("svc", 1);
    EXPECT_EQ((std::vector<std::string>{b.adopted[0], a.adopted[0], a.adopted[1]}), deletedIds());
    EXPECT_TRUE(helper.registrations().empty());
}

TEST_F(RegistrationHelper, RefusedRemovalsStayListed)
{
    OwnService a("a", 1);
    OwnService b("b", 1);
    OwnService c("c", 1);
    for (auto* s : {&a, &b, &c}) {
        ASSERT_TRUE(helper.registerService(*s));
    }
    // The registry lost b: its removal is answered 404.
    ASSERT_TRUE(Wexa::Service::ServiceRegistryAbstraction::unregisterService(
        *std::next(helper.registrations().begin()), RegistryEndpoint("::1", static_cast<Poco::UInt16>(registry.port()))));

    helper.unregisterService("b", 1);
    ASSERT_EQ(3u, helper.registrations().size());
    // The refused removal of b does not stop the run: c, which comes after it, is removed as well.
    helper.unregisterServices();
    ASSERT_EQ(1u, helper.registrations().size());
    EXPECT_EQ("b", helper.registrations().front().getName());
    // The first b is the direct removal, the second the call by name, and the last three come from
    // unregisterServices() in list order.
    EXPECT_EQ((std::vector<std::string>{b.adopted[0], b.adopted[0], a.adopted[0], b.adopted[0], c.adopted[0]}),
              deletedIds());
}

TEST_F(RegistrationHelper, AFailedRegistrationChangesNothing)
{
    OwnService unnamed("", 1);
    // An empty name would still be a value. Removing it makes the attribute itself missing, which
    // the log shows as <unnamed>.
    unnamed.removeValue("name");
    EXPECT_FALSE(helper.registerService(unnamed));
    EXPECT_TRUE(unnamed.adopted.empty());
    EXPECT_TRUE(helper.registrations().empty());
    EXPECT_EQ(1u, log.count("registerService: caught exception: "));
    EXPECT_EQ(1u, log.count("Registration of service <unnamed> failed."));
}

TEST_F(RegistrationHelper, ARegistrationTheServiceCannotAdoptIsWithdrawn)
{
    OwnService refusing("refusing", 1);
    refusing.refuseId = true;
    EXPECT_FALSE(helper.registerService(refusing));
    EXPECT_TRUE(helper.registrations().empty());
    // The registry had accepted the service before the identifier was refused. Without the DELETE
    // it would go on listing a service that the helper does not know.
    ASSERT_EQ(1u, registry.requests("PUT").size());
    ASSERT_EQ(1u, registry.requests("DELETE").size());
    EXPECT_EQ(1u, log.count("Registration of service refusing failed."));
}

}  // namespace
