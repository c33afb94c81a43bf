// The function-unit handler bases on a real IPC link to a recording host:
// the registrations, the start message, status requests and ZRB requests
// as they go out, and the entity and array caches.

#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"

#include "ipc/ipc_link_fixture.h"

#include "log_capture_channel.h"
#include "nx/testing/array_bus/text_element.h"

#include "sfw/mapping/InputTriggerId.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {
namespace lsg_test {

using namespace Wexa::Mapping::DataHandler;
using sfw_mapping_test::IpcHost;
using sfw_mapping_test::RecordingLink;
using sfw_mapping_test::SentMessage;
using Wexa::Mapping::ArrayIndexType_t;
using Wexa::Mapping::ArrayMappingIdType_t;
using Wexa::Zrb::ZRBArrayElement;
using Wexa::Zrb::Tools::cByteStream;
using zrb_test::TextElement;

struct Header {
    uint16_t msgId;
    uint16_t handle;
    uint8_t param[8];
    std::vector<uint8_t> payload;
};

Header decode(const SentMessage& sent)
{
    Header h{};
    EXPECT_GE(sent.bytes.size(), 12u);
    std::memcpy(&h.msgId, sent.bytes.data(), 2);
    std::memcpy(&h.handle, sent.bytes.data() + 2, 2);
    std::memcpy(h.param, sent.bytes.data() + 4, 8);
    h.payload.assign(sent.bytes.begin() + 12, sent.bytes.end());
    return h;
}

class Converter : public Array::ITechnologyIndexConverter<unsigned int> {
public:
    bool getTechIndex(ArrayIndexType_t generic, unsigned int& tech) override
    {
        if (generic > 10) {
            return false;
        }
        tech = generic * 10;
        return true;
    }
    bool getGenericIndex(unsigned int, ArrayIndexType_t&) override { return false; }
};

class UnitInput : public LsgInputDataHandlerBase {
public:
    using LsgInputDataHandlerBase::LsgInputDataHandlerBase;
    void modifyArrayElement(uint8_t, ZRBArrayElement::Ptr, int) override {}
    bool insertArrayElement(uint8_t, ZRBArrayElement::Ptr, int, ArrayIndexType_t) override { return false; }
    void deleteArrayElement(uint8_t, ZRBArrayElement::Ptr) override {}
    Array::ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(uint8_t fctId, ArrayMappingIdType_t) override
    {
        return fctId == 3 ? Array::ITechnologyIndexConverter<unsigned int>::Ptr(new Converter)
                          : Array::ITechnologyIndexConverter<unsigned int>::Ptr();
    }
    bool inputData_Generated(uint8_t fctId, ZrbIndication_et indication, cByteStream& stream, uint8_t& error) override
    {
        uint8_t value = 0;
        stream.getUnsignedByte(value);
        inputs.push_back({fctId, indication, value, error});
        error = 0x7F;
        return true;
    }
    void refreshMappings_Generated(uint8_t fctId) override { refreshed.push_back(fctId); }
    uint8_t getLsgId() override { return 0x2C; }
    void requestInitialZRBStates() override { ++initialRequests; }
    void prepareDeleteCache() override { prepared = getArrayCache(3).isNull() ? -1 : getArrayCache(3)->size(); }

    using LsgInputDataHandlerBase::addArrayCacheFunction;
    using LsgInputDataHandlerBase::addElementToArrayCache;
    using LsgInputDataHandlerBase::clearArrayCache;
    using LsgInputDataHandlerBase::deleteElementInArrayCache;
    using LsgInputDataHandlerBase::replaceElementInArrayCache;
    using LsgInputDataHandlerBase::requestZrbStatus;
    using LsgInputDataHandlerBase::zrbCache;

    struct Input {
        uint8_t fctId;
        ZrbIndication_et indication;
        uint8_t firstByte;
        uint8_t errorGiven;
    };
    std::vector<Input> inputs;
    std::vector<uint8_t> refreshed;
    int initialRequests = 0;
    int prepared = -2;
};

ZRBArrayElement::Ptr element(uint32_t pos, const char* text = "e")
{
    return ZRBArrayElement::Ptr(new TextElement(nullptr, pos, static_cast<uint16_t>(pos), text));
}

TEST(LsgInputDataHandlerBase, StartUpRegistersTheUnitsFourMessagesAndAnnouncesIt)
{
    IpcHost host;
    RecordingLink link;
    link.notifyStartup();
    UnitInput input(nullptr, &link);

    input.startUp();
    ASSERT_TRUE(host.waitForSent(5));
    std::vector<SentMessage> sent = host.sent();
    ASSERT_EQ(5u, sent.size());
    const uint16_t ids[] = {9, 1, 0x4004, 2};
    for (size_t i = 0; i < 4; ++i) {
        const Header h = decode(sent[i]);
        EXPECT_EQ(0xE001, h.msgId) << i;
        uint16_t msgId = 0;
        uint32_t filter = 0;
        std::memcpy(&msgId, h.param, 2);
        std::memcpy(&filter, h.param + 4, 4);
        EXPECT_EQ(ids[i], msgId) << i;
        EXPECT_EQ(0x2Cu, filter) << i;
    }
    const Header alive = decode(sent[4]);
    EXPECT_EQ(7, alive.msgId);
    EXPECT_EQ(0, alive.handle);
    EXPECT_EQ(0x2C, alive.param[0]);
    EXPECT_TRUE(alive.payload.empty());

    input.shutDown();
    ASSERT_TRUE(host.waitForSent(9));
    sent = host.sent();
    for (size_t i = 0; i < 4; ++i) {
        const Header h = decode(sent[5 + i]);
        EXPECT_EQ(0xE003, h.msgId) << i;
        uint16_t msgId = 0;
        std::memcpy(&msgId, h.param, 2);
        EXPECT_EQ(ids[i], msgId) << i;
        EXPECT_EQ(0x2C, h.param[4]) << i;
    }
}

TEST(LsgInputDataHandlerBase, ShutDownWithoutTheHostSendsNothing)
{
    IpcHost host;
    RecordingLink link;
    link.notifyStartup();
    UnitInput input(nullptr, &link);
    input.startUp();
    ASSERT_TRUE(host.waitForSent(5));
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    input.shutDown();
    EXPECT_EQ(5u, host.sent().size());
}

TEST(LsgInputDataHandlerBase, StatusRequestsAndInputReachTheirPlaces)
{
    IpcHost host;
    RecordingLink link;
    link.notifyStartup();
    UnitInput input(nullptr, &link);
    input.requestZrbStatus(5);
    ASSERT_TRUE(host.waitForSent(1));
    const Header h = decode(host.sent()[0]);
    EXPECT_EQ(4, h.msgId);
    EXPECT_EQ(0, h.handle);
    EXPECT_EQ((std::vector<uint8_t>{0x2C, 5, ZrbReq_DataGet, ZrbDataType_Void}),
              std::vector<uint8_t>(h.param, h.param + 4));
    EXPECT_TRUE(h.payload.empty());

    uint8_t bytes[] = {0x42};
    cByteStream stream(bytes, sizeof bytes);
    EXPECT_TRUE(input.inputData(6, ZrbInd_Changed, stream));
    ASSERT_EQ(1u, input.inputs.size());
    EXPECT_EQ(6, input.inputs[0].fctId);
    EXPECT_EQ(ZrbInd_Changed, input.inputs[0].indication);
    EXPECT_EQ(0x42, input.inputs[0].firstByte);
    EXPECT_EQ(0, input.inputs[0].errorGiven);
    input.refreshMappings(9);
    EXPECT_EQ((std::vector<uint8_t>{9}), input.refreshed);
}

TEST(LsgInputDataHandlerBase, CachesAndTheirInvalidation)
{
    sfw_util_test::Framework_log_capture log;
    UnitInput input(nullptr, nullptr);
    EXPECT_EQ(1u, log.count("Fatal: CarDataHandler is not set properly!"));

    EXPECT_TRUE(input.getArrayCache(3).isNull());
    EXPECT_THROW(input.addElementToArrayCache(3, element(10)), Poco::NullPointerException);
    EXPECT_THROW(input.clearArrayCache(3), Poco::NullPointerException);
    EXPECT_TRUE(input.getArrayCache(3).isNull());
    EXPECT_TRUE(input.getArrayEntity(3, 1, 1, false).isNull());

    input.addArrayCacheFunction(3);
    input.addElementToArrayCache(3, element(10, "a"));
    input.addElementToArrayCache(3, element(20, "b"));
    input.addElementToArrayCache(3, element(20, "dup"));
    input.addArrayCacheFunction(3); // the list stays with its elements
    ASSERT_EQ(2, input.getArrayCache(3)->size());

    // By position id (generic 2 is position 20), by list index, refused.
    EXPECT_EQ(20u,
              Poco::SharedPtr<ZRBArrayElement>(input.getArrayEntity(3, 1, 2, false).cast<ZRBArrayElement>())->getPos());
    EXPECT_EQ(10u,
              Poco::SharedPtr<ZRBArrayElement>(input.getArrayEntity(3, 1, 0, true).cast<ZRBArrayElement>())->getPos());
    EXPECT_TRUE(input.getArrayEntity(3, 1, 11, false).isNull());
    EXPECT_THROW(input.getArrayEntity(3, 1, 5, false), std::out_of_range);

    input.replaceElementInArrayCache(3, element(20, "c"));
    input.deleteElementInArrayCache(3, 10);
    EXPECT_EQ(1, input.getArrayCache(3)->size());

    input.zrbCache[4] = element(1);
    EXPECT_FALSE(input.getEntity(4).isNull());
    EXPECT_TRUE(input.getEntity(5).isNull());
    input.handleCacheValidEvent(true);
    EXPECT_EQ(1, input.initialRequests);
    input.handleCacheValidEvent(false);
    EXPECT_EQ(1, input.prepared); // before the lists were emptied
    ASSERT_FALSE(input.getArrayCache(3).isNull());
    EXPECT_EQ(0, input.getArrayCache(3)->size());
    EXPECT_TRUE(input.getEntity(4).isNull());
    EXPECT_TRUE(input.zrbCache.empty());
}

// An entity that says it needs `need` bytes and writes `writes` of them.
class SizedEntity : public Wexa::Zrb::IZrbEntity {
public:
    SizedEntity(uint32_t need, uint32_t writes, uint8_t result) : m_need(need), m_writes(writes), m_result(result) {}
    uint8_t deserializeFromStream(cByteStream&) override { return 0; }
    uint8_t serializeToStream(cByteStream& stream) override
    {
        for (uint32_t i = 0; i < m_writes; ++i) {
            stream.storeUnsignedByte(static_cast<uint8_t>(0xA0 + i));
        }
        return m_result;
    }
    uint32_t getBufferLength() override { return m_need; }

private:
    uint32_t m_need, m_writes;
    uint8_t m_result;
};

class UnitOutput : public LsgOutputDataHandlerBase {
public:
    using LsgOutputDataHandlerBase::LsgOutputDataHandlerBase;
    using LsgOutputDataHandlerBase::outputData;
    bool output(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, const Wexa::Mapping::InputTriggerId&) override
    {
        return false;
    }
    bool outputMethod(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, const Wexa::Mapping::InputTriggerId&) override
    {
        return false;
    }
    bool outputToArray(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, ArrayIndexType_t,
                       const Wexa::Mapping::InputTriggerId&) override
    {
        return false;
    }
    bool createToArray(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, ArrayIndexType_t,
                       const Wexa::Mapping::InputTriggerId&) override
    {
        return false;
    }
    bool deleteFromArray(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, ArrayIndexType_t,
                         const Wexa::Mapping::InputTriggerId&) override
    {
        return false;
    }
    uint8_t getLsgId() override { return 0x31; }
};

TEST(LsgOutputDataHandlerBase, SendsWhatTheEntityWrote)
{
    sfw_util_test::Framework_log_capture log;
    IpcHost host;
    RecordingLink link;
    link.notifyStartup();
    UnitOutput out(nullptr, &link);

    out.outputData(0x1234, 7, ZrbReq_DataSet, ZrbDataType_Array, new SizedEntity(10, 6, 0));
    out.outputData(0x1235, 8, ZrbReq_DataGet, ZrbDataType_Void, Wexa::Zrb::IZrbEntity::Ptr());
    out.outputData(0x1236, 9, ZrbReq_DataSet, ZrbDataType_UInt8, new SizedEntity(2, 1, 1));
    EXPECT_EQ(1u, log.count("Error: Unable to serialize ZRB entity for LSG 49, FCT 9"));
    out.outputArray(3, ZrbReq_Changed, ZrbDataType_Array, new SizedEntity(1, 1, 0));
    out.outputArray(3, ZrbReq_Changed, ZrbDataType_Array, new SizedEntity(1, 1, 0));
    ASSERT_TRUE(host.waitForSent(4));
    const std::vector<SentMessage> sent = host.sent();
    ASSERT_EQ(4u, sent.size());

    const Header first = decode(sent[0]);
    EXPECT_EQ(4, first.msgId);
    EXPECT_EQ(0x1234, first.handle);
    EXPECT_EQ((std::vector<uint8_t>{0x31, 7, ZrbReq_DataSet, ZrbDataType_Array}),
              std::vector<uint8_t>(first.param, first.param + 4));
    EXPECT_EQ((std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}), first.payload);
    const Header empty = decode(sent[1]);
    EXPECT_EQ(0x1235, empty.handle);
    EXPECT_TRUE(empty.payload.empty());
    // Arrays take the process's next handles, one after the other.
    EXPECT_EQ(static_cast<uint16_t>(decode(sent[2]).handle + 1), decode(sent[3]).handle);
    EXPECT_EQ((std::vector<uint8_t>{0xA0}), decode(sent[3]).payload);
}

} // namespace lsg_test
} // namespace
