#include "mapping_car_handlers.h"

#include "example_output.h"
#include "mapping_can_table.h"

#include "Wexa/Mapping/IMappingServiceManager.h"
#include "sfw/mapping/IPCMessageHandleGenerator.h"
#include "sfw/mapping/InputTriggerId.h"
#include "sfw/mapping/MappingServiceDataHandler.h"

#include "nx/testing/array_bus/zrb_wire.h"

#include <Poco/Thread.h>

#include <cstdlib>
#include <set>

namespace sfw_mapping_example {

const char* const kCarService = "car";
const char* const kCarResource = "signals";
const char* const kListResource = "texts";

namespace {
// The object ids of the list's elements: the first one's, then one each.
constexpr int32_t kFirstListObject = 100;
constexpr uint8_t kListAnswerBound = 16;
// The display unit this example stands for in its requests.
constexpr uint8_t kListAsg = 0x21;
} // namespace

void say(const std::string& text)
{
    sfw_example::say("mapping example: " + text);
}

void require_worker(const Wexa::Util::MessageSync& worker, const char* what)
{
    if (Poco::Thread::currentTid() != worker.getWorkerTID()) {
        sfw_example::complain(std::string("mapping example: ") + what + " ran off the mapping service's worker");
        std::abort();
    }
}

Car_can_handler::Car_can_handler(Wexa::Mapping::IMappingServiceManagerContainer* container,
                                 Wexa::Mapping::MappingServiceDataHandler& link)
    : CANDataHandlerBase(container), m_link(link)
{
    for (const Can_row& row : can_rows()) {
        m_signals[row.signal] =
            new Wexa::Mapping::CAN::Signal(row.object_id, Wexa::Mapping::CAN::Signal::Unsigned, row.factor, row.offset);
        m_valid[row.signal] = false;
    }
}

Wexa::Mapping::CAN::Signal::Ptr Car_can_handler::getSignal(jolv::trivan::CAN::SignalId signal)
{
    const auto it = m_signals.find(signal);
    return it == m_signals.end() ? Wexa::Mapping::CAN::Signal::Ptr() : it->second;
}

void Car_can_handler::registerMessagesAtIPC() const
{
    require_worker(m_link.getMessageSync(), "the CAN registration");
    Trivan_MessageParam_t param{};
    param.Register.msgId = Trivan_Message_CAN;
    param.Register.filter = kCarFrame;
    m_link.registerAtIPC(param);
}

void Car_can_handler::handleSignal(jolv::trivan::CAN::SignalId signal, jolv::trivan::CAN::bool_t isValid)
{
    require_worker(m_link.getMessageSync(), "a CAN signal");
    const Can_row* row = row_of_signal(signal);
    if (row == nullptr) {
        return;
    }
    // An invalid frame leaves the values of the last valid one; only the
    // validity changes.
    m_valid[signal] = isValid != 0;
    if (isValid != 0) {
        m_signals[signal]->setRawValue(Poco::Dynamic::Var(row->raw(*getSignals())));
        m_signals[signal]->setHasValue(true);
    }
    getSignalFrequencyReducer().addDataToRefreshList(signal);
}

Poco::JSON::Object::Ptr Car_can_handler::reading(int32_t object_id) const
{
    const Can_row* row = row_of_object(object_id);
    if (row == nullptr) {
        return nullptr;
    }
    const Wexa::Mapping::CAN::Signal::Ptr& signal = m_signals.at(row->signal);
    const double raw = signal->hasValue() ? static_cast<double>(signal->getRawValue().convert<uint64_t>()) : 0.0;
    Poco::JSON::Object::Ptr element = new Poco::JSON::Object;
    element->set("name", row->name);
    element->set("signal", row->signal_name);
    element->set("unit", row->unit);
    element->set("value", raw * row->factor + row->offset);
    element->set("valid", m_valid.at(row->signal));
    return element;
}

void Car_can_handler::refreshMappings()
{
    require_worker(m_link.getMessageSync(), "the CAN refresh");
    std::set<jolv::trivan::CAN::SignalId> due;
    getSignalFrequencyReducer().getAndClearRefreshList(due);
    getSignalFrequencyReducer().setRefreshTimerRunningOrRefreshMessageEnqueued(false);
    auto manager = getMappingServiceManager();
    auto* output = manager.isNull() ? nullptr : manager->getServiceOutputDataHandler(kCarServiceId);
    if (output == nullptr) {
        return;
    }
    for (const jolv::trivan::CAN::SignalId signal : due) {
        if (const Can_row* row = row_of_signal(signal)) {
            output->outputKrm(static_cast<uint32_t>(row->object_id), Wexa::Mapping::InputTriggerId());
        }
    }
}

Car_output_handler::Car_output_handler(Wexa::Mapping::IMappingServiceManagerContainer* container,
                                       Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBaseImpl* impl,
                                       Wexa::Util::MessageSync& worker)
    : ServiceDataHandlerOutputBase(container, impl), m_worker(worker)
{}

bool Car_output_handler::outputKrm(uint32_t outputId, const Wexa::Mapping::InputTriggerId&)
{
    require_worker(m_worker, "a database write");
    auto manager = getMappingServiceManager();
    auto* can = manager.isNull() ? nullptr : dynamic_cast<Car_can_handler*>(manager->getCANDataHandler());
    const Poco::JSON::Object::Ptr element = can == nullptr ? nullptr : can->reading(static_cast<int32_t>(outputId));
    if (element.isNull()) {
        sfw_example::complain("mapping example: no reading for object " + std::to_string(outputId));
        return false;
    }
    return write(static_cast<int32_t>(outputId), kCarResource, element);
}

bool Car_output_handler::write(int32_t object_id, const char* resource, const Poco::JSON::Object::Ptr& element)
{
    require_worker(m_worker, "a database write");
    std::string uuid;
    const auto result = executeMappingToDb(object_id, kCarService, resource, 0, element, uuid);
    if (result != Wexa::Mapping::OperationResult::ObjectCreated &&
        result != Wexa::Mapping::OperationResult::ObjectUpdated &&
        result != Wexa::Mapping::OperationResult::ObjectUnchanged) {
        sfw_example::complain("mapping example: " + element->getValue<std::string>("name") + " not written");
        return false;
    }
    return true;
}

Car_list_unit::Car_list_unit(Wexa::Mapping::IMappingServiceManagerContainer* container,
                             Wexa::Mapping::MappingServiceDataHandler& link)
    : LsgInputDataHandlerBase(container, &link), m_link(link)
{}

void Car_list_unit::start()
{
    require_worker(m_link.getMessageSync(), "the list's start");
    startUp();
    // Elements 1 to 16.
    Poco::SharedPtr<zrb_test::GetArray> request(new zrb_test::GetArray);
    request->setAsgId(kListAsg);
    request->setTransactionId(1);
    request->getArrayHeader()->setStartElement(1);
    request->getArrayHeader()->setElements(kListAnswerBound);
    const zrb_test::Bytes bytes = zrb_test::encodeGet(request);
    m_link.sendZRBRequest(Wexa::Mapping::IPCMessageHandleGenerator::nextValue(), kListUnit, kListFunction,
                          ZrbReq_DataGet, ZrbDataType_Array, static_cast<uint32_t>(bytes.size()), bytes.data());
}

bool Car_list_unit::inputData_Generated(uint8_t fctId, ZrbIndication_et indication,
                                        Wexa::Zrb::Tools::cByteStream& stream, uint8_t& streamError)
{
    require_worker(m_link.getMessageSync(), "the list's answer");
    if (fctId != kListFunction || indication != ZrbInd_Data) {
        return false;
    }
    uint32_t size = stream.getSize() - stream.getPosition();
    const uint8_t* data = size == 0 ? nullptr : stream.getBytePtr(size, true);
    auto status = data == nullptr ? nullptr : zrb_test::decodeStatus(zrb_test::Bytes(data, data + size));
    if (status.isNull()) {
        streamError = Wexa::Zrb::STREAM_READ_PAST_END;
        sfw_example::complain("mapping example: an unreadable list of " + std::to_string(size) + " bytes");
        return false;
    }
    auto manager = getMappingServiceManager();
    auto* output = manager.isNull() ? nullptr
                                    : dynamic_cast<Car_output_handler*>(manager->getServiceOutputDataHandler(kCarServiceId));
    if (output == nullptr) {
        return false;
    }
    auto data_list = status->getArrayData();
    int32_t index = status->getArrayHeader()->getStartElement();
    bool written = true;
    for (auto it = data_list->getIterator(); it != data_list->getIteratorEnd(); ++it, ++index) {
        const auto* record = dynamic_cast<const zrb_test::TextElement*>(it->get());
        if (record == nullptr) {
            continue;
        }
        Poco::JSON::Object::Ptr element = new Poco::JSON::Object;
        element->set("name", record->text());
        element->set("index", index);
        element->set("position", record->getPos());
        written = output->write(kFirstListObject + index, kListResource, element) && written;
    }
    say("the list of unit 0x30 has " + std::to_string(status->getNumberOfElements()) + " elements");
    return written;
}

} // namespace sfw_mapping_example
