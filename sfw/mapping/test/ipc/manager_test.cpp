#include "sfw/mapping/DataHandler/CANDataHandlerBase.h"
#include "sfw/mapping/DataHandler/EventInputDataHandlerBases.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/MappingServiceBootstrap.h"
#include "sfw/mapping/MappingServiceManagerImpl.h"
#include "sfw/mapping/WexaServiceGeneral.h"

#include <gtest/gtest.h>
#include <nx/testing/at_once.h>
#include <test_rounds.h>

#include <Poco/Exception.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sfw_mapping_manager_test {

namespace DH = Wexa::Mapping::DataHandler;
namespace F = Wexa::Mapping::Factory;
using Wexa::Mapping::IMappingServiceManagerContainer;
using Wexa::Mapping::InputTriggerId;
using Wexa::Mapping::MappingServiceBootstrap;
using Wexa::Mapping::MappingServiceManagerImpl;

std::vector<std::string> g_destroyed;

class Unit : public DH::LsgInputDataHandlerBase {
public:
  Unit(IMappingServiceManagerContainer* c, uint8_t lsgId) : LsgInputDataHandlerBase(c, nullptr), m_lsgId(lsgId) {}
  ~Unit() override { g_destroyed.push_back("lsg-input"); }
  void modifyArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int) override {}
  bool insertArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int, Wexa::Mapping::ArrayIndexType_t) override
  {
    return false;
  }
  void deleteArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr) override {}

protected:
  DH::Array::ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(uint8_t, Wexa::Mapping::ArrayMappingIdType_t) override
  {
    return {};
  }
  bool inputData_Generated(uint8_t, ZrbIndication_et, Wexa::Zrb::Tools::cByteStream&, uint8_t&) override
  {
    return true;
  }
  void refreshMappings_Generated(uint8_t) override {}
  uint8_t getLsgId() override { return m_lsgId; }

private:
  uint8_t m_lsgId;
};

class UnitFactory : public F::ILsgInputDataHandlerFactory {
public:
  Poco::SharedPtr<DH::LsgInputDataHandlerBase> createLsgInputDataHandler(IMappingServiceManagerContainer* c,
                                                                         uint8_t lsgId) override
  {
    calls.push_back(lsgId);
    containers.push_back(c);
    if (returnNull) {
      return {};
    }
    return new Unit(c, lsgId);
  }
  std::vector<uint8_t> calls;
  std::vector<IMappingServiceManagerContainer*> containers;
  bool returnNull = false;
};

class Can : public DH::CANDataHandlerBase {
public:
  using CANDataHandlerBase::CANDataHandlerBase;
  ~Can() override { g_destroyed.push_back("can"); }
  void registerMessagesAtIPC() const override {}
  Wexa::Mapping::CAN::Signal::Ptr getSignal(jolv::trivan::CAN::SignalId) override { return {}; }
  void refreshMappings() override {}
  void handleSignal(jolv::trivan::CAN::SignalId, jolv::trivan::CAN::bool_t) override {}
};

class CanFactory : public F::ICANDataHandlerFactory {
public:
  Poco::SharedPtr<DH::CANDataHandlerBase> createCANDataHandler(IMappingServiceManagerContainer* c) override
  {
    return new Can(c);
  }
};

class Diag : public DH::DiagInputDataHandlerBase {
public:
  using DiagInputDataHandlerBase::DiagInputDataHandlerBase;
  ~Diag() override { g_destroyed.push_back("diag"); }
  bool handleDiagnosticDataChanged(const Wexa::Mapping::Diagnosis::DiagnosticDataKey_t&) override { return true; }
  void initialDiagnosticValuesRequest() override {}
};

class DiagFactory : public F::IDiagInputDataHandlerFactory {
public:
  Poco::SharedPtr<DH::DiagInputDataHandlerBase> createDiagInputDataHandler(IMappingServiceManagerContainer* c) override
  {
    return new Diag(c);
  }
};

class FunctionEvents : public DH::ZrbFunctionEventInputDataHandlerBase {
public:
  using ZrbFunctionEventInputDataHandlerBase::ZrbFunctionEventInputDataHandlerBase;
  ~FunctionEvents() override { g_destroyed.push_back("zrb-function"); }
  bool inputZrbFunctionEvent(DH::ZRB_FUNCTION_EVENT_T, uint32_t, uint32_t) override { return true; }
};

class FunctionEventFactory : public F::IZrbFunctionEventInputDataHandlerFactory {
public:
  Poco::SharedPtr<DH::ZrbFunctionEventInputDataHandlerBase>
  createZrbFunctionEventInputDataHandler(IMappingServiceManagerContainer* c) override
  {
    return new FunctionEvents(c);
  }
};

struct Factories {
  Poco::SharedPtr<UnitFactory> units{new UnitFactory};
  Poco::SharedPtr<CanFactory> can{new CanFactory};
  Poco::SharedPtr<DiagFactory> diag{new DiagFactory};
  Poco::SharedPtr<FunctionEventFactory> functionEvents{new FunctionEventFactory};

  void create(MappingServiceBootstrap& bootstrap) const
  {
    bootstrap.createMappingServiceManager({}, can, {}, {}, diag, units, {}, {}, {}, {}, {}, {}, functionEvents);
  }
};

TEST(MappingServiceManager, KeyedHandlersAreMadeOncePerKeyAndAMissingFactoryThrows)
{
  MappingServiceBootstrap bootstrap;
  EXPECT_TRUE(bootstrap.getMappingServiceManager().isNull());
  Factories factories;
  factories.create(bootstrap);
  auto manager = bootstrap.getMappingServiceManager();
  ASSERT_FALSE(manager.isNull());

  auto* first = manager->getLsgInputDataHandler(0);
  EXPECT_EQ(manager->getLsgInputDataHandler(0), first);
  EXPECT_NE(manager->getLsgInputDataHandler(255), nullptr);
  EXPECT_EQ(factories.units->calls, (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(factories.units->containers[0], &bootstrap);  // the handlers reach the manager through the bootstrap

  factories.units->returnNull = true;
  EXPECT_EQ(manager->getLsgInputDataHandler(7), nullptr);
  EXPECT_EQ(manager->getLsgInputDataHandler(7), nullptr);
  EXPECT_EQ(factories.units->calls.size(), 4u);  // asked again after a null

  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(manager->getLsgOutputDataHandler(1), Poco::NullPointerException);
    EXPECT_THROW(manager->getServiceInputDataHandler(-1), Poco::NullPointerException);
    EXPECT_THROW(manager->getSystemEventHandler(), Poco::NullPointerException);
    EXPECT_THROW(manager->getCanEventHandler(), Poco::NullPointerException);
    EXPECT_THROW(manager->getZrbLsgEventHandler(), Poco::NullPointerException);
    EXPECT_THROW(manager->getContextInputDataHandler(3), Poco::NullPointerException);
    EXPECT_THROW(manager->getContextOutputDataHandler(3), Poco::NullPointerException);
  }
  // Made without a factory, once.
  EXPECT_EQ(manager->getDBObjIdMapper(), manager->getDBObjIdMapper());
  ASSERT_NE(manager->getWexaServiceGeneral(), nullptr);
  EXPECT_FALSE(manager->getWexaServiceGeneral()->getArrayIndexManager().isNull());
}

TEST(MappingServiceManager, InputTriggersAreCachedPerMappingId)
{
  MappingServiceManagerImpl manager(nullptr, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
  manager.addInputTriggerToCache(4, InputTriggerId(2, 1, 2));
  manager.addInputTriggerToCache(4, InputTriggerId(3, 7, 8, 9));
  InputTriggerId out(1, 5);
  ASSERT_TRUE(manager.getInputTriggerFromCache(4, out));
  EXPECT_EQ(out.m_source, (std::vector<int32_t>{7, 8, 9}));
  InputTriggerId untouched(1, 5);
  EXPECT_FALSE(manager.getInputTriggerFromCache(5, untouched));
  EXPECT_EQ(untouched.m_source, (std::vector<int32_t>{5}));
}

TEST(MappingServiceManager, ResetKeepsACopyAliveAndReleasesKeyedHandlersFirst)
{
  MappingServiceBootstrap bootstrap;
  EXPECT_TRUE(bootstrap.getMappingServiceManager().isNull());  // none before the first create
  Factories factories;
  factories.create(bootstrap);
  Factories others;
  others.create(bootstrap);  // a manager exists: these are not used
  auto copy = bootstrap.getMappingServiceManager();
  copy->getCANDataHandler();
  copy->getZrbFunctionEventHandler();
  copy->getDiagInputDataHandler();
  copy->getLsgInputDataHandler(3);
  EXPECT_TRUE(others.units->calls.empty());
  EXPECT_EQ(others.can.referenceCount(), 1);

  g_destroyed.clear();
  bootstrap.resetMappingServiceManager();
  EXPECT_TRUE(bootstrap.getMappingServiceManager().isNull());
  EXPECT_TRUE(g_destroyed.empty());  // the copy holds it
  copy.reset();
  EXPECT_EQ(g_destroyed, (std::vector<std::string>{"lsg-input", "diag", "zrb-function", "can"}));

  factories.create(bootstrap);  // a fresh one after the reset
  EXPECT_FALSE(bootstrap.getMappingServiceManager().isNull());
}

// Gets on one thread meet a reset on another, round after round: the reset
// comes while the getter is asking, each get answers the whole manager or
// none, and a manager a get handed out stays usable until its copy goes.
TEST(MappingServiceManager, GetsMeetTheReset)
{
  MappingServiceBootstrap bootstrap;
  Factories factories;
  const int rounds = nx::testing::rounds(1000, 10000);
  for (int round = 0; round < rounds; ++round) {
    factories.create(bootstrap);
    std::atomic<bool> asking{false};
    const std::string problem = nx::testing::at_once(2, [&](int thread, std::string& problem) {
      if (thread == 0) {
        while (!asking.load()) {
          std::this_thread::yield();
        }
        bootstrap.resetMappingServiceManager();
        return 0;
      }
      for (;;) {
        auto copy = bootstrap.getMappingServiceManager();
        asking = true;
        if (copy.isNull()) {
          return 0;
        }
        if (copy->getCANDataHandler() == nullptr) {
          problem = "a manager without its CAN handler";
          return 0;
        }
      }
    });
    ASSERT_EQ("", problem) << "round " << round;
    ASSERT_TRUE(bootstrap.getMappingServiceManager().isNull());
  }
}

}  // namespace sfw_mapping_manager_test
