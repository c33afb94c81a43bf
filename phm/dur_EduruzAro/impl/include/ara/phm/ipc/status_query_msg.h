/*
 * Carries the two status questions that can be put to healthd, and their answers, with one class
 * serving both directions. The inherited header names the sending instance, while the payload
 * names the instance asked about and, for a supervision status, one entity of it. The status field
 * is present in a request as well, so a sender has to put some value there. Whoever gets a reply
 * looks at its type first, then at the validity flag, and only then at the status.
 */
#pragma once

#include <cstdint>
#include <string>

#include "ara/phm/ipc/message.h"
#include "ara/phm/status.h"

namespace ara::phm::ipc {

// Type 3, request and reply: the status of one supervision entity of the
// queried instance (payload "instance_id", which may differ from the
// header's).
class Supervision_status_query_msg : public Message {
public:
    // Both ids are strings, the sender's first and the queried one second, so swapping them
    // compiles and asks about the wrong instance.
    Supervision_status_query_msg(const std::string& instance_id, std::string queried_instance_id,
                                 std::uint16_t supervision_entity_id, SupervisionStatus supervision_status);
    Supervision_status_query_msg(const std::string& instance_id, std::string queried_instance_id,
                                 std::uint16_t supervision_entity_id, SupervisionStatus supervision_status,
                                 bool is_valid_request);
    // The two timestamps stand between the ids here and share one integer type; the compiler does
    // not notice when they are exchanged.
    Supervision_status_query_msg(const std::string& instance_id, std::uint64_t monotonic_timestamp,
                                 std::uint64_t rt_timestamp, std::string queried_instance_id,
                                 std::uint16_t supervision_entity_id, SupervisionStatus supervision_status,
                                 bool is_valid_request);

    Message_type get_message_type() const override { return Message_type::supervision_status_query; }
    nlohmann::json serialize_impl() const override;

    const std::string& queried_instance_id() const { return m_queried_instance_id; }
    std::uint16_t supervision_entity_id() const { return m_supervision_entity_id; }
    SupervisionStatus supervision_status() const { return m_supervision_status; }
    bool is_valid_request() const { return m_is_valid_request; }

private:
    std::string m_queried_instance_id;
    std::uint16_t m_supervision_entity_id;
    SupervisionStatus m_supervision_status;
    bool m_is_valid_request;
};

// Type 4, request and reply: the global status of the queried instance.
class Application_global_status_query_msg : public Message {
public:
    // The status has no empty state: GetGlobalSupervisionStatus, for example, fills its request
    // with kFailed, which says nothing about the queried instance.
    Application_global_status_query_msg(const std::string& instance_id, std::string queried_instance_id,
                                        ApplicationStatus application_status);
    Application_global_status_query_msg(const std::string& instance_id, std::string queried_instance_id,
                                        ApplicationStatus application_status, bool is_valid_request);
    Application_global_status_query_msg(const std::string& instance_id, std::uint64_t monotonic_timestamp,
                                        std::uint64_t rt_timestamp, std::string queried_instance_id,
                                        ApplicationStatus application_status, bool is_valid_request);

    // GetGlobalSupervisionStatus casts a reply to this class on the strength of this value alone,
    // so no other class may return it.
    Message_type get_message_type() const override { return Message_type::application_global_status_query; }
    nlohmann::json serialize_impl() const override;

    const std::string& queried_instance_id() const { return m_queried_instance_id; }
    ApplicationStatus application_status() const { return m_application_status; }
    // False in a reply means that the queried instance was not found; the client then throws and
    // leaves application_status unread.
    bool is_valid_request() const { return m_is_valid_request; }

private:
    std::string m_queried_instance_id;
    ApplicationStatus m_application_status;
    bool m_is_valid_request;
};

} // namespace ara::phm::ipc
