#include "entry_records.h"

#include <cstring>
#include <stdexcept>

namespace nx::iam {

Callback::Callback(Decision_function function) : m_function(function) {}

void Callback::operator()(unsigned int request_id, Decision decision) const
{
    m_function(request_id, decision == Decision::allowed ? 1 : 0);
}

std::unique_ptr<identifier::Identifier> to_identifier(const Check_policy_identity& record)
{
    using namespace identifier;
    if (record.kind == Check_policy_identity::kind_posix) {
        return std::make_unique<IdentifierT<Identifier_posix>>(
            Identifier_posix{static_cast<std::int32_t>(record.posix.process_id), record.posix.user_id,
                             record.posix.group_id});
    }
    if (record.kind != Check_policy_identity::kind_tcp_ip) {
        throw std::invalid_argument("Not recognized identity type");
    }
    Identifier_tcpip tcpip;
    tcpip.port = record.tcp_ip.port;
    if (record.tcp_ip.ip_version == 4) {
        tcpip.address.version = Ip_address::Version::v4;
        std::memcpy(tcpip.address.v4, record.tcp_ip.address.data(), 4);
    } else if (record.tcp_ip.ip_version == 6) {
        tcpip.address.version = Ip_address::Version::v6;
        std::memcpy(tcpip.address.v6, record.tcp_ip.address.data(), 16);
    } else {
        throw std::invalid_argument("Not recognized IP type");
    }
    return std::make_unique<IdentifierT<Identifier_tcpip>>(tcpip);
}

std::unique_ptr<service::Service> to_service(const Check_policy_service& record)
{
    if (record.kind != Check_policy_service::kind_someip) {
        throw std::runtime_error("Given input parameters are invalid");
    }
    if (record.operation > 3) {
        throw std::invalid_argument("Cannot convert service operation.");
    }
    return std::make_unique<service::ServiceT<service::Service_someip>>(service::Service_someip{
        static_cast<service::Operation>(record.operation), record.someip_service_id, record.someip_operation_id});
}

} // namespace nx::iam
