/*
 * Defines two status queries, one for a supervised entity and one for a whole application, and
 * their conversion to and from JSON. Each has constructors that stamp the current time, for
 * messages made here, and one that takes the timestamps, for messages rebuilt from received JSON.
 * Each serialize_impl() has a matching free function that reads the same keys back, so a key
 * changed in one must be changed in the other. The reading functions get the header values from
 * their caller and turn JSON errors and refused numbers into Serialization_error.
 */
#include "ara/phm/ipc/status_query_msg.h"

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/json_number.h"

namespace ara::phm::ipc {

// Hands on to the next constructor with the flag false, so a query counts as valid only when its
// maker says so outright.
Supervision_status_query_msg::Supervision_status_query_msg(const std::string& instance_id,
                                                           std::string queried_instance_id,
                                                           std::uint16_t supervision_entity_id,
                                                           SupervisionStatus supervision_status)
    : Supervision_status_query_msg(instance_id, std::move(queried_instance_id), supervision_entity_id,
                                   supervision_status, false)
{}

// The one-argument base constructor takes the timestamps from the clock, so they tell when this
// object was built, not when it was sent.
Supervision_status_query_msg::Supervision_status_query_msg(const std::string& instance_id,
                                                           std::string queried_instance_id,
                                                           std::uint16_t supervision_entity_id,
                                                           SupervisionStatus supervision_status, bool is_valid_request)
    : Message(instance_id), m_queried_instance_id(std::move(queried_instance_id)),
      m_supervision_entity_id(supervision_entity_id), m_supervision_status(supervision_status),
      m_is_valid_request(is_valid_request)
{}

// Takes both timestamps as given, so a message rebuilt from JSON still carries the sender's times
// and not the time of reading.
Supervision_status_query_msg::Supervision_status_query_msg(const std::string& instance_id,
                                                           std::uint64_t monotonic_timestamp,
                                                           std::uint64_t rt_timestamp, std::string queried_instance_id,
                                                           std::uint16_t supervision_entity_id,
                                                           SupervisionStatus supervision_status, bool is_valid_request)
    : Message(instance_id, monotonic_timestamp, rt_timestamp), m_queried_instance_id(std::move(queried_instance_id)),
      m_supervision_entity_id(supervision_entity_id), m_supervision_status(supervision_status),
      m_is_valid_request(is_valid_request)
{}

// Entity 5 of instance "app", with a status whose number is 2 and a false flag, gives
// {"instance_id":"app","is_valid_request":false,"supervision_entity_id":5,"supervision_status":2}.
nlohmann::json Supervision_status_query_msg::serialize_impl() const
{
    nlohmann::json payload = nlohmann::json::object();
    // Not the same value as the header's "instance_id": this one names the instance asked about,
    // while the header holds the id given to the base class. The same key can serve for both
    // because header and payload are separate objects.
    payload["instance_id"] = m_queried_instance_id;
    payload["supervision_entity_id"] = m_supervision_entity_id;
    // The status travels as the enumerator's number, so sender and receiver must number the
    // enumerators alike. The reader takes it back as an 8-bit value, which a new enumerator has to
    // fit.
    payload["supervision_status"] = static_cast<int>(m_supervision_status);
    payload["is_valid_request"] = m_is_valid_request;
    return payload;
}

// As with the supervision query, the flag starts as false when the caller does not give it.
Application_global_status_query_msg::Application_global_status_query_msg(const std::string& instance_id,
                                                                         std::string queried_instance_id,
                                                                         ApplicationStatus application_status)
    : Application_global_status_query_msg(instance_id, std::move(queried_instance_id), application_status, false)
{}

Application_global_status_query_msg::Application_global_status_query_msg(const std::string& instance_id,
                                                                         std::string queried_instance_id,
                                                                         ApplicationStatus application_status,
                                                                         bool is_valid_request)
    : Message(instance_id), m_queried_instance_id(std::move(queried_instance_id)),
      m_application_status(application_status), m_is_valid_request(is_valid_request)
{}

// The counterpart for received messages: the clock is not read, and the sender's timestamps stay
// as they came.
Application_global_status_query_msg::Application_global_status_query_msg(
    const std::string& instance_id, std::uint64_t monotonic_timestamp, std::uint64_t rt_timestamp,
    std::string queried_instance_id, ApplicationStatus application_status, bool is_valid_request)
    : Message(instance_id, monotonic_timestamp, rt_timestamp), m_queried_instance_id(std::move(queried_instance_id)),
      m_application_status(application_status), m_is_valid_request(is_valid_request)
{}

// The layout is that of the supervision query without an entity id, and the status has a key of
// its own. A payload of one kind is therefore refused by the other's reader, because the status
// key it looks for is missing.
nlohmann::json Application_global_status_query_msg::serialize_impl() const
{
    nlohmann::json payload = nlohmann::json::object();
    payload["instance_id"] = m_queried_instance_id;
    payload["application_status"] = static_cast<int>(m_application_status);
    payload["is_valid_request"] = m_is_valid_request;
    return payload;
}

std::unique_ptr<Message> deserialize_supervision_status_query_msg(const std::string& instance_id,
                                                                  std::uint64_t monotonic_timestamp,
                                                                  std::uint64_t rt_timestamp,
                                                                  const nlohmann::json& payload)
{
    try {
        // Left non-const, unlike the values below, so that it can be moved into the message; from
        // a const string std::move would quietly make a copy.
        auto queried_instance_id = payload.at("instance_id").get<std::string>();
        const auto entity_id = json_number<std::uint16_t>(payload.at("supervision_entity_id"));
        const auto status = json_number<std::uint8_t>(payload.at("supervision_status"));
        // The flag must be a JSON boolean. A missing key or a number such as 0 throws, so a lost
        // flag is never taken for false.
        const auto is_valid_request = payload.at("is_valid_request").get<bool>();
        return std::make_unique<Supervision_status_query_msg>(instance_id, monotonic_timestamp, rt_timestamp,
                                                              std::move(queried_instance_id), entity_id,
                                                              static_cast<SupervisionStatus>(status), is_valid_request);
    } catch (const nlohmann::json::exception& error) {
        // Does not return, so control cannot reach the end of the function without a message. The
        // handler below is separate because the library's exceptions do not derive from
        // std::out_of_range.
        detail::throw_json_error(error);
    } catch (const std::out_of_range& error) {
        // A floating value no integer holds: refused, not converted.
        throw exception::Serialization_error(error.what());
    }
}

std::unique_ptr<Message> deserialize_application_global_status_query_msg(const std::string& instance_id,
                                                                         std::uint64_t monotonic_timestamp,
                                                                         std::uint64_t rt_timestamp,
                                                                         const nlohmann::json& payload)
{
    try {
        // This is the instance the query is about; the sender's header id arrives as the
        // instance_id parameter, and the two go into the constructor as separate arguments.
        auto queried_instance_id = payload.at("instance_id").get<std::string>();
        const auto status = json_number<std::uint8_t>(payload.at("application_status"));
        const auto is_valid_request = payload.at("is_valid_request").get<bool>();
        // The message is built only after all three fields have been read, so a bad field leaves
        // no half-filled object behind.
        return std::make_unique<Application_global_status_query_msg>(
            instance_id, monotonic_timestamp, rt_timestamp, std::move(queried_instance_id),
            static_cast<ApplicationStatus>(status), is_valid_request);
    } catch (const nlohmann::json::exception& error) {
        detail::throw_json_error(error);
    } catch (const std::out_of_range& error) {
        // A floating value no integer holds: refused, not converted.
        throw exception::Serialization_error(error.what());
    }
}

} // namespace ara::phm::ipc
