#pragma once

// The mapping example's data handlers: the CAN handler decodes the frames
// of its table (mapping_can_table.h) and lists each changed signal at its
// frequency reducer; the reducer's refresh on the service's worker hands
// the listed signals to the output handler, which writes each as one
// element of "car/signals" through the database side; the list unit writes
// the bus's list into "car/texts" the same way. Everything here runs
// on the mapping service's worker, which also serves the HTTP requests:
// one queue for the bus and the database, checked on every call.

#include "sfw/mapping/CAN/Signal.h"
#include "sfw/mapping/DataHandler/CANDataHandlerBase.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/DataHandler/ServiceDataHandlerOutputBase.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <map>
#include <string>

namespace Wexa {
namespace Mapping {
class MappingServiceDataHandler;
}
} // namespace Wexa

namespace sfw_mapping_example {

constexpr int32_t kCarServiceId = 1;
extern const char* const kCarService; // "car"
extern const char* const kCarResource; // "signals"
extern const char* const kListResource; // "texts"
// The bus's function unit and its array function whose list "car/texts"
// shows.
constexpr uint8_t kListUnit = 0x30;
constexpr uint8_t kListFunction = 0x05;

// One "mapping example: " line on standard output, written at once, so
// that the host's lines of other threads never split it.
void say(const std::string& text);

// Ends the program with a line on standard error when the calling thread
// is not the worker of `worker`: the database and the handlers have no
// lock of their own.
void require_worker(const Wexa::Util::MessageSync& worker, const char* what);

class Car_can_handler : public Wexa::Mapping::DataHandler::CANDataHandlerBase {
public:
    // `link` registers the frame at the bus and is the queue of every call.
    Car_can_handler(Wexa::Mapping::IMappingServiceManagerContainer* container,
                    Wexa::Mapping::MappingServiceDataHandler& link);

    Wexa::Mapping::CAN::Signal::Ptr getSignal(jolv::trivan::CAN::SignalId signal) override;
    void registerMessagesAtIPC() const override;
    void handleSignal(jolv::trivan::CAN::SignalId signal, jolv::trivan::CAN::bool_t isValid) override;

    // The element of one object id: name, signal, unit, the physical value
    // of the last valid frame (0 before one) and whether it is valid now.
    Poco::JSON::Object::Ptr reading(int32_t object_id) const;

protected:
    void refreshMappings() override;

private:
    Wexa::Mapping::MappingServiceDataHandler& m_link;
    std::map<jolv::trivan::CAN::SignalId, Wexa::Mapping::CAN::Signal::Ptr> m_signals;
    std::map<jolv::trivan::CAN::SignalId, bool> m_valid;
};

// The function unit's list: once announced, the unit asks for the list's
// first 16 elements (the most one answer carries) with a get-array request;
// each text record of the answer becomes one element of "car/texts" (its
// text, its place in the list from 1 and its position id).
class Car_list_unit : public Wexa::Mapping::DataHandler::LsgInputDataHandlerBase {
public:
    Car_list_unit(Wexa::Mapping::IMappingServiceManagerContainer* container,
                  Wexa::Mapping::MappingServiceDataHandler& link);

    // Registers and announces the unit, then asks for the list.
    void start();
    void modifyArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int) override {}
    bool insertArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int, Wexa::Mapping::ArrayIndexType_t) override
    {
        return false;
    }
    void deleteArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr) override {}

protected:
    Wexa::Mapping::DataHandler::Array::ITechnologyIndexConverter<unsigned int>::Ptr
    getIndexConverter(uint8_t, Wexa::Mapping::ArrayMappingIdType_t) override
    {
        return {};
    }
    bool inputData_Generated(uint8_t fctId, ZrbIndication_et indication, Wexa::Zrb::Tools::cByteStream& stream,
                             uint8_t& streamError) override;
    void refreshMappings_Generated(uint8_t) override {}
    uint8_t getLsgId() override { return kListUnit; }

private:
    Wexa::Mapping::MappingServiceDataHandler& m_link;
};

class Car_output_handler : public Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBase {
public:
    Car_output_handler(Wexa::Mapping::IMappingServiceManagerContainer* container,
                       Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBaseImpl* impl,
                       Wexa::Util::MessageSync& worker);

    // Writes the CAN handler's reading of that object id; false when it was
    // not written (said on standard error).
    bool outputKrm(uint32_t outputId, const Wexa::Mapping::InputTriggerId& trigger) override;
    // Writes `element` as object `object_id` of `resource`; false when it was
    // not written (said on standard error).
    bool write(int32_t object_id, const char* resource, const Poco::JSON::Object::Ptr& element);
    // The example maps no arrays.
    void outputKrmArray(uint32_t, Wexa::Mapping::ArrayIndexType_t, ArrayItemActionType,
                        const Wexa::Mapping::InputTriggerId&) override
    {}

private:
    Wexa::Util::MessageSync& m_worker;
};

} // namespace sfw_mapping_example
