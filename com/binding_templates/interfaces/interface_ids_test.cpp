// The identifiers of the diagnostic manager's interfaces are the contract
// with the applications' own generated code: checked here against the
// published tables, and the application errors against their wire form.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oz/dm/data_element_uint16/DataElement_uint16.h"
#include "oz/dm/data_element_uint32/DataElement_uint32.h"
#include "oz/dm/data_element_uint8/DataElement_uint8.h"
#include "oz/dm/data_element_vector_uint8/DataElement_vector_uint8.h"
#include "oz/dm/dem/DTCInformation.h"
#include "oz/dm/dem/DiagnosticEvent.h"
#include "oz/dm/dem/DiagnosticEventMemory.h"
#include "oz/dm/dem/DiagnosticMonitor.h"
#include "oz/dm/dem/DiagnosticServer.h"
#include "oz/dm/dem/Indicator.h"
#include "oz/dm/dem/OperationCycle.h"
#include "oz/dm/dem/clear_condition/ClearCondition.h"
#include "oz/dm/dem/enable_condition/EnableCondition.h"
#include "oz/dm/diagnosticconversation/DiagnosticConversation.h"
#include "oz/dm/doip/DoIPPowerModeInformation.h"
#include "oz/dm/doip/VINInformation.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "oz/dm/securityaccess/SecurityAccess.h"
#include "oz/dm/servicevalidation/ServiceValidation.h"

namespace {

using namespace oz::dm;
using Bytes = std::vector<std::uint8_t>;

// Pairs what a header declares for one interface with the ids it has to declare. Both id lists sit
// in one row so that they are compared whole, and a missing or extra id fails just as a wrong one
// does.
struct Interface_row {
    std::string service_id;
    // In each row of this file the upper 16 bits equal the number of method ids and the lower 16
    // bits the number of event ids: 0x30002 goes with three methods and two events, 0x20000 with
    // two methods and no event. Adding a method or an event to a row therefore goes with a change
    // of this value.
    std::uint32_t description;
    // The ids in the table's order: methods (getters, setters) then events.
    std::vector<std::uint16_t> ids;
    // Methods and events are numbered separately, each from 0, so a number may come twice in one
    // list: {0, 1, 2, 0, 1} is three methods followed by two events, not a clash.
    std::vector<std::uint16_t> expected;
};

// Collects the constants of the generated classes. The position of a row matters: the test pairs
// it by index with its own table, so a new interface goes in at the same place in both.
std::vector<Interface_row> rows()
{
    // A field's getter and setter draw from the same numbers as the plain methods, and its
    // notifier from the events'. For DiagnosticEvent the three methods take 0 to 2,
    // EventStatus::Get is 3, and EventStatus::Notify starts again at 0.
    return {
        {securityaccess::SecurityAccess::service_id,
         securityaccess::SecurityAccess::description,
         {securityaccess::SecurityAccess::Cancel::id, securityaccess::SecurityAccess::CompareKey::id,
          securityaccess::SecurityAccess::GetSeed::id},
         {0, 1, 2}},
        {genericuds::GenericUDSService::service_id,
         genericuds::GenericUDSService::description,
         {genericuds::GenericUDSService::Cancel::id, genericuds::GenericUDSService::HandleMessage::id},
         {0, 1}},
        {servicevalidation::ServiceValidation::service_id,
         servicevalidation::ServiceValidation::description,
         {servicevalidation::ServiceValidation::Confirmation::id, servicevalidation::ServiceValidation::Validate::id},
         {0, 1}},
        {data_element_uint8::DataElement_uint8::service_id,
         data_element_uint8::DataElement_uint8::description,
         {data_element_uint8::DataElement_uint8::Cancel::id, data_element_uint8::DataElement_uint8::Read::id},
         {0, 1}},
        {data_element_uint16::DataElement_uint16::service_id,
         data_element_uint16::DataElement_uint16::description,
         {data_element_uint16::DataElement_uint16::Cancel::id, data_element_uint16::DataElement_uint16::Read::id},
         {0, 1}},
        {data_element_uint32::DataElement_uint32::service_id,
         data_element_uint32::DataElement_uint32::description,
         {data_element_uint32::DataElement_uint32::Cancel::id, data_element_uint32::DataElement_uint32::Read::id},
         {0, 1}},
        {data_element_vector_uint8::DataElement_vector_uint8::service_id,
         data_element_vector_uint8::DataElement_vector_uint8::description,
         {data_element_vector_uint8::DataElement_vector_uint8::Cancel::id,
          data_element_vector_uint8::DataElement_vector_uint8::Read::id},
         {0, 1}},
        {doip::VINInformation::service_id,
         doip::VINInformation::description,
         {doip::VINInformation::Cancel::id, doip::VINInformation::Read::id},
         {0, 1}},
        {dem::DiagnosticMonitor::service_id,
         dem::DiagnosticMonitor::description,
         {dem::DiagnosticMonitor::InitMonitor::id, dem::DiagnosticMonitor::MonitorAction::id},
         {0, 0}},
        {doip::DoIPPowerModeInformation::service_id,
         doip::DoIPPowerModeInformation::description,
         {doip::DoIPPowerModeInformation::PowerMode::Get::id, doip::DoIPPowerModeInformation::PowerMode::Notify::id},
         {0, 0}},
        {diagnosticconversation::DiagnosticConversation::service_id,
         diagnosticconversation::DiagnosticConversation::description,
         {diagnosticconversation::DiagnosticConversation::Cancel::id,
          diagnosticconversation::DiagnosticConversation::Identifier::Get::id,
          diagnosticconversation::DiagnosticConversation::Status::Get::id,
          diagnosticconversation::DiagnosticConversation::Identifier::Notify::id,
          diagnosticconversation::DiagnosticConversation::Status::Notify::id},
         {0, 1, 2, 0, 1}},
        {dem::DiagnosticEventMemory::service_id,
         dem::DiagnosticEventMemory::description,
         {dem::DiagnosticEventMemory::Clear::id, dem::DiagnosticEventMemory::NumberOfStoredEventEntries::Get::id,
          dem::DiagnosticEventMemory::NumberOfStoredEventEntries::Notify::id},
         {0, 1, 0}},
        {dem::DTCInformation::service_id,
         dem::DTCInformation::description,
         {dem::DTCInformation::GetCurrentStatus::id, dem::DTCInformation::DTCStatusChanged::id},
         {0, 0}},
        {dem::DiagnosticEvent::service_id,
         dem::DiagnosticEvent::description,
         {dem::DiagnosticEvent::FaultDetectionCounter::id, dem::DiagnosticEvent::GetDTCOfEvent::id,
          dem::DiagnosticEvent::GetDebouncingOfEvent::id, dem::DiagnosticEvent::EventStatus::Get::id,
          dem::DiagnosticEvent::EventStatus::Notify::id},
         {0, 1, 2, 3, 0}},
        {dem::DiagnosticServer::service_id,
         dem::DiagnosticServer::description,
         {dem::DiagnosticServer::EnableControlDTC::id, dem::DiagnosticServer::ControlDTCStatus::Get::id,
          dem::DiagnosticServer::ControlDTCStatus::Notify::id},
         {0, 1, 0}},
        {dem::clear_condition::ClearCondition::service_id,
         dem::clear_condition::ClearCondition::description,
         {dem::clear_condition::ClearCondition::State::Get::id, dem::clear_condition::ClearCondition::State::Set::id},
         {0, 1}},
        {dem::enable_condition::EnableCondition::service_id,
         dem::enable_condition::EnableCondition::description,
         {dem::enable_condition::EnableCondition::State::Get::id,
          dem::enable_condition::EnableCondition::State::Set::id},
         {0, 1}},
        {dem::OperationCycle::service_id,
         dem::OperationCycle::description,
         {dem::OperationCycle::State::Get::id, dem::OperationCycle::State::Set::id,
          dem::OperationCycle::State::Notify::id},
         {0, 1, 0}},
        {dem::Indicator::service_id,
         dem::Indicator::description,
         {dem::Indicator::IndicatorStatus::Get::id, dem::Indicator::IndicatorStatus::Notify::id},
         {0, 0}},
    };
}

// Walks both tables in step. The loop uses EXPECT, so one run reports every interface that
// differs, not just the first.
TEST(Interface_ids, service_ids_descriptions_and_ids_match_the_published_tables)
{
    // Written as literals, not taken from the headers, so that a changed header cannot move both
    // sides of the comparison. The names include their namespaces: moving a class is a change of
    // contract here too.
    const std::vector<std::pair<std::string, std::uint32_t>> published = {
        {"oz::dm::securityaccess::SecurityAccess", 0x30000},
        {"oz::dm::genericuds::GenericUDSService", 0x20000},
        {"oz::dm::servicevalidation::ServiceValidation", 0x20000},
        {"oz::dm::data_element_uint8::DataElement_uint8", 0x20000},
        {"oz::dm::data_element_uint16::DataElement_uint16", 0x20000},
        {"oz::dm::data_element_uint32::DataElement_uint32", 0x20000},
        {"oz::dm::data_element_vector_uint8::DataElement_vector_uint8", 0x20000},
        {"oz::dm::doip::VINInformation", 0x20000},
        {"oz::dm::dem::DiagnosticMonitor", 0x10001},
        {"oz::dm::doip::DoIPPowerModeInformation", 0x10001},
        {"oz::dm::diagnosticconversation::DiagnosticConversation", 0x30002},
        {"oz::dm::dem::DiagnosticEventMemory", 0x20001},
        {"oz::dm::dem::DTCInformation", 0x10001},
        {"oz::dm::dem::DiagnosticEvent", 0x40001},
        {"oz::dm::dem::DiagnosticServer", 0x20001},
        {"oz::dm::dem::clear_condition::ClearCondition", 0x20000},
        {"oz::dm::dem::enable_condition::EnableCondition", 0x20000},
        {"oz::dm::dem::OperationCycle", 0x20001},
        {"oz::dm::dem::Indicator", 0x10001},
    };
    const auto generated = rows();
    // Has to stop the test, not just record a failure: the loop indexes this table by the size of
    // the other one and would read past its end if a row were missing here.
    ASSERT_EQ(generated.size(), published.size());
    for (std::size_t i = 0; i < generated.size(); ++i) {
        // Names the interface by the literal, since the row's own name is one of the values being
        // tested and may be the wrong one.
        SCOPED_TRACE(published[i].first);
        EXPECT_EQ(generated[i].service_id, published[i].first);
        EXPECT_EQ(generated[i].description, published[i].second);
        EXPECT_EQ(generated[i].ids, generated[i].expected);
    }
}

// Covers three combinations of the two flags: an event without a setter, a setter without an
// event, and both. Neither flag can thus be derived from the other.
TEST(Interface_ids, only_settable_fields_have_a_setter_and_only_notified_ones_an_event)
{
    EXPECT_FALSE(doip::DoIPPowerModeInformation::PowerMode::settable);
    EXPECT_TRUE(doip::DoIPPowerModeInformation::PowerMode::notified);
    EXPECT_TRUE(dem::clear_condition::ClearCondition::State::settable);
    EXPECT_FALSE(dem::clear_condition::ClearCondition::State::notified);
    EXPECT_TRUE(dem::OperationCycle::State::settable);
    EXPECT_TRUE(dem::OperationCycle::State::notified);
}

TEST(Application_errors, generic_uds_error_writes_its_code_byte_and_names_itself)
{
    // Two numbers are in play and must not be mixed up: the response code carried as the value,
    // 0x31 on the wire, and the error code 2, which tells the receiver which error class to build.
    const genericuds::GenericUDSService::UDSServiceFailed error(types::UDSResponseCodeType::kRequestOutOfRange);
    // Starts with a byte already in the buffer to show that serialize appends: {0xAA} becomes
    // {0xAA, 0x31}. An implementation that cleared or overwrote the buffer would fail here.
    Bytes payload{0xAA};
    error.serialize(payload);
    EXPECT_EQ(payload, (Bytes{0xAA, 0x31}));
    EXPECT_EQ(error.error_code(), 2);
    // The number at the end of the text is the error code, not the response code carried.
    EXPECT_STREQ(error.what(), "GenericUDSService::UDSServiceFailed::2");

    // Errors are copied on their way into an exception_ptr, so the carried value has to survive a
    // copy.
    const genericuds::GenericUDSService::UDSServiceFailed copy = error;
    EXPECT_EQ(copy.response_code, types::UDSResponseCodeType::kRequestOutOfRange);
}

TEST(Application_errors, texts_of_every_declared_error)
{
    // Empty initialisers are enough here, because the texts name the interface, the error class
    // and the error code but none of the carried values.
    EXPECT_STREQ(securityaccess::SecurityAccess::UDSServiceFailed({}, {}).what(),
                 "SecurityAccess::UDSServiceFailed::2");
    EXPECT_STREQ(servicevalidation::ServiceValidation::UDSServiceFailed({}).what(),
                 "ServiceValidation::UDSServiceFailed::2");
    EXPECT_STREQ(doip::VINInformation::UDSServiceFailed({}).what(), "VINInformation::UDSServiceFailed::2");
    // Built with 7, yet the text ends in 2: the reason given does not show up in it.
    EXPECT_STREQ(dem::DiagnosticEventMemory::ClearFailedReason(std::uint8_t{7}).what(),
                 "DiagnosticEventMemory::ClearFailedReason::2");
}

// The factory picks the error class by code and then reads its value from the payload. An unknown
// code gives a null pointer; a known code with too short a payload throws from the factory itself.
TEST(Application_errors, factory_rebuilds_the_error_by_code_only)
{
    using Handle_message = genericuds::GenericUDSService::HandleMessage;
    // One byte is enough for this error's value. The 0x99 behind it is left unread and does not
    // make the factory refuse the payload.
    const auto found = Handle_message::GetApplicationErrorExceptionPtr(2, Bytes{0x31, 0x99});
    // Must end the test on null, since std::rethrow_exception requires a non-null pointer.
    ASSERT_TRUE(found);
    // Needs no FAIL after the rethrow: it cannot return normally, and an exception of another
    // class would leave the test and fail it.
    try {
        std::rethrow_exception(found);
    } catch (const genericuds::GenericUDSService::UDSServiceFailed& error) {
        EXPECT_EQ(error.response_code, types::UDSResponseCodeType::kRequestOutOfRange);
    }
    // The payload is the same readable 0x31, but this method declares no error 1, so the code
    // alone decides.
    EXPECT_FALSE(Handle_message::GetApplicationErrorExceptionPtr(1, Bytes{0x31}));
    try {
        (void)Handle_message::GetApplicationErrorExceptionPtr(2, Bytes{});
        FAIL() << "an empty payload cannot hold the error's value";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Read beyond the end of the data buffer");
    }
}

// The wire holds the two codes without any tag, so their order is the only thing that tells them
// apart.
TEST(Application_errors, two_value_error_reads_both_codes_in_order)
{
    // Two different codes, so that reading them in the wrong order shows: 0x35 comes first and is
    // the key's, 0x22 second and the seed's.
    const securityaccess::SecurityAccess::UDSServiceFailed error(Bytes{0x35, 0x22});
    EXPECT_EQ(error.key_failed_code, types::UDSResponseCodeType::kInvalidKey);
    EXPECT_EQ(error.seed_failed_code, types::UDSResponseCodeType::kConditionsNotCorrect);
    // A single byte fills the first code only. The constructor then throws instead of leaving the
    // second at some default.
    EXPECT_THROW(securityaccess::SecurityAccess::UDSServiceFailed(Bytes{0x35}), std::out_of_range);
}

// Errors are declared per method, not per interface: Cancel claims nothing although HandleMessage
// of the same interface claims code 2.
TEST(Application_errors, methods_without_declared_errors_claim_no_code)
{
    // Includes 2, the code the declared errors in this file use, and both ends of the byte's
    // range.
    for (std::uint8_t code : {0, 1, 2, 63, 128, 255}) {
        EXPECT_FALSE(genericuds::GenericUDSService::Cancel::GetApplicationErrorExceptionPtr(code, Bytes{0x31}));
        EXPECT_FALSE(
            servicevalidation::ServiceValidation::Confirmation::GetApplicationErrorExceptionPtr(code, Bytes{1}));
        EXPECT_FALSE(data_element_uint8::DataElement_uint8::Read::GetApplicationErrorExceptionPtr(code, Bytes{1}));
    }
    // The counterpart to the loop: with the same arguments GetSeed yields an error and Cancel of
    // the same interface none. Two bytes are needed, since this error reads two codes.
    EXPECT_TRUE(securityaccess::SecurityAccess::GetSeed::GetApplicationErrorExceptionPtr(2, Bytes{1, 2}));
    EXPECT_FALSE(securityaccess::SecurityAccess::Cancel::GetApplicationErrorExceptionPtr(2, Bytes{1, 2}));
}

} // namespace
