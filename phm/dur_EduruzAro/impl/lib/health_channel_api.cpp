/*
 * Sends an application's health modes to healthd and asks it for channel and global supervision
 * statuses. Setting a mode is a plain send, while both queries send one request and wait a limited
 * time for its answer. Each query checks in the same order: an answer arrived, it has the expected
 * type, healthd knew what was asked about. Only then is the value read. A failed check, or a
 * socket or serialization error caught here, is logged and leaves as std::runtime_error.
 */
#include <stdexcept>

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/exception/socket_error.h"
#include "ara/phm/health_channel.h"
#include "ara/phm/ipc/health_channel_msg.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "ara/phm/phm_logger.h"

namespace ara::phm {

namespace {

constexpr const char* this_file = "health_channel_api.cpp";
// Half a second, applied to each query separately.
constexpr unsigned int answer_timeout_us = 500000;

// Returns the exception instead of throwing it, so the `throw` stays visible at the call and the
// compiler sees that the path ends there. The caller passes its own __LINE__, since one taken here
// would log the same line for every failure. The logged text names the method; the thrown text
// leaves that out.
std::runtime_error fail(int line, const std::string& logged, const std::string& text)
{
    phm_logger().log(LogLevel::kError, this_file, line, logged);
    return std::runtime_error(text);
}

} // namespace

HealthChannel::HealthChannel(const Phm_client_interface& client)
    : m_instance_id(client.get_instance_id()), m_message_service(client.get_message_service())
{}

// Waits for no answer, so a normal return does not tell whether healthd knows the channel or
// accepted the mode.
void HealthChannel::SetHealthMode(std::uint16_t channel_id, std::uint32_t mode)
{
    try {
        m_message_service->send(ipc::Health_channel_msg(m_instance_id, channel_id, mode));
    } catch (const exception::Socket_error& error) {
        throw fail(__LINE__, std::string("SetHealthMode: Health channel error: ") + error.what(), error.what());
    }
}

// Blocks the calling thread while it waits for the answer. Exceptions other than the two caught
// types pass through unlogged and unchanged.
std::uint32_t HealthChannel::GetChannelStatus(std::uint16_t channel_id)
{
    const std::string id = std::to_string(channel_id);
    std::unique_ptr<ipc::Message> answer;
    try {
        answer = m_message_service->send_and_receive(ipc::Health_channel_query_msg(m_instance_id, channel_id),
                                                     answer_timeout_us);
    } catch (const exception::Serialization_error& error) {
        throw fail(__LINE__, std::string("GetChannelStatus: Serialization error: ") + error.what(),
                   std::string("Serialization error: ") + error.what());
    } catch (const exception::Socket_error& error) {
        throw fail(__LINE__, std::string("GetChannelStatus: Socket error: ") + error.what(),
                   std::string("Socket error: ") + error.what());
    }
    // An empty pointer stands for silence within the time limit, not for an exception, and has to
    // be ruled out before the type is read.
    if (!answer) {
        const std::string text = "Unable to get status of the health channel because there was no response from PHM";
        throw fail(__LINE__, "GetChannelStatus: Health channel error: " + text, text);
    }
    if (answer->get_message_type() != ipc::Message_type::health_channel_query) {
        throw fail(__LINE__,
                   "GetChannelStatus: Health channel error: Unable to get status of the health channel ID " + id +
                       " because the wrong type of data was received from PHM",
                   "Unable to get status of the health channel id " + id +
                       " because the wrong type of data was received from PHM");
    }
    // The cast checks nothing at run time; it is valid only because the type was compared just
    // above. Moving it before that test would read a foreign message as a channel reply.
    const auto& reply = static_cast<const ipc::Health_channel_query_msg&>(*answer);
    if (!reply.is_valid_request()) {
        throw fail(__LINE__,
                   "GetChannelStatus: Health channel error: Unable to get status of the health channel because no "
                   "health channel ID" +
                       id + " exists for the application instance",
                   "Unable to get status of the health channel because no health channel ID " + id +
                       " exists for the application instance");
    }
    return reply.mode();
}

// The instance asked about may be another one than the client's own: m_instance_id goes into the
// request as the sender, the parameter as the queried instance.
ApplicationStatus HealthChannel::GetGlobalSupervisionStatus(const std::string& instance_id)
{
    std::unique_ptr<ipc::Message> answer;
    try {
        // kFailed merely fills the status field of the request; the result comes from the reply
        // alone.
        answer = m_message_service->send_and_receive(
            ipc::Application_global_status_query_msg(m_instance_id, instance_id, ApplicationStatus::kFailed),
            answer_timeout_us);
    } catch (const exception::Serialization_error& error) {
        throw fail(__LINE__, std::string("GetGlobalSupervisionStatus: Serialization error: ") + error.what(),
                   std::string("Serialization error: ") + error.what());
    } catch (const exception::Socket_error& error) {
        throw fail(__LINE__, std::string("GetGlobalSupervisionStatus: Socket error: ") + error.what(),
                   std::string("Socket error: ") + error.what());
    }
    if (!answer) {
        const std::string text = "Unable to get the global supervision status of the application instance because "
                                 "there was no response from PHM";
        throw fail(__LINE__, "GetGlobalSupervisionStatus: " + text, text);
    }
    if (answer->get_message_type() != ipc::Message_type::application_global_status_query) {
        throw fail(__LINE__,
                   "GetGlobalSupervisionStatus: Unable to get global supervision status of the application "
                   "instance." +
                       instance_id + " because wrong type of data was received from PHM",
                   "Unable to get the global supervision status of the application instance " + instance_id +
                       " because wrong type of data was received from PHM");
    }
    const auto& reply = static_cast<const ipc::Application_global_status_query_msg&>(*answer);
    // Without this test an unknown instance would be reported with whatever status its reply
    // happens to carry.
    if (!reply.is_valid_request()) {
        throw fail(__LINE__,
                   "GetGlobalSupervisionStatus: Unable to get global supervision status. Instance id: " + instance_id +
                       " not found",
                   "Unable to get global supervision status. Instance id " + instance_id + " not found");
    }
    // kFailed, kExpired and kStopped are ordinary results here; an exception means that the status
    // could not be learned.
    return reply.application_status();
}

} // namespace ara::phm
