/*
 * Translates the registry protocol's messages to and from payload bytes. Each encode overload
 * appends the fields to a fresh buffer through the wire primitives, and its decoder reads them
 * back in the same order from the caller's Deserializer. Nothing in the payload names or separates
 * the fields, so a change of order or type has to be made on both sides at once. Errors are
 * reported by exceptions, and no partly filled message is returned.
 */
#include "protocol.h"

#include <stdexcept>
#include <string>

#include "oz/com/service/rpc/deserializer.h"

namespace oz::com::registry::protocol {

namespace {

namespace wire = oz::com::service::rpc::wire;
using oz::com::service::net::Endpoint;

void write_endpoint(Payload_bytes& out, const Endpoint& endpoint) { wire::write(out, endpoint.to_string()); }

Endpoint read_endpoint(Deserializer& in)
{
    // Unusable text yields an endpoint with protocol_none rather than an exception, so it has to
    // be checked here before the endpoint goes into a message.
    Endpoint endpoint = Endpoint::from_string(in.read_string());
    if (endpoint.protocol() == Endpoint::protocol_none) {
        // The text itself stays out of the message: it comes from the peer
        // and may be as long as a whole frame.
        throw std::invalid_argument("endpoint text names no endpoint");
    }
    return endpoint;
}

// The service comes first; swapped ids would still decode, because both are plain strings.
void write_ids(Payload_bytes& out, const nx::com::runtime::Service_id& service_id,
               const nx::com::runtime::Instance_id& instance_id)
{
    wire::write(out, service_id.to_string());
    wire::write(out, instance_id.to_string());
}

} // namespace

Payload_bytes encode(const Connect_result& message)
{
    Payload_bytes out;
    write_endpoint(out, message.endpoint);
    return out;
}

// Several methods share this layout, so only the method id sent with the payload tells them apart.
Payload_bytes encode(const Service_ids& message)
{
    Payload_bytes out;
    write_ids(out, message.service_id, message.instance_id);
    return out;
}

Payload_bytes encode(const Register_service_result& message)
{
    Payload_bytes out;
    write_ids(out, message.service_id, message.instance_id);
    // Two bytes, low byte first: 7 is written as 07 00.
    wire::write(out, message.registration_id);
    wire::write(out, message.success);
    return out;
}

Payload_bytes encode(const Unregister_service& message)
{
    Payload_bytes out;
    write_ids(out, message.service_id, message.instance_id);
    wire::write(out, message.registration_id);
    return out;
}

Payload_bytes encode(const Create_service_proxy& message)
{
    Payload_bytes out;
    write_endpoint(out, message.provider);
    write_ids(out, message.service_id, message.instance_id);
    wire::write(out, message.registration_id);
    return out;
}

// One field per statement: sequenced reads, in wire order.

Connect_result decode_connect_result(Deserializer& in)
{
    Connect_result message;
    message.endpoint = read_endpoint(in);
    return message;
}

Service_ids decode_service_ids(Deserializer& in)
{
    Service_ids message;
    message.service_id = in.read_string();
    message.instance_id = in.read_string();
    return message;
}

Register_service_result decode_register_service_result(Deserializer& in)
{
    Register_service_result message;
    message.service_id = in.read_string();
    message.instance_id = in.read_string();
    message.registration_id = in.read_u16();
    message.success = in.read_bool();
    return message;
}

Unregister_service decode_unregister_service(Deserializer& in)
{
    Unregister_service message;
    message.service_id = in.read_string();
    message.instance_id = in.read_string();
    message.registration_id = in.read_u16();
    return message;
}

Create_service_proxy decode_create_service_proxy(Deserializer& in)
{
    Create_service_proxy message;
    // The provider leads the payload, so a bad endpoint is rejected before the ids are read.
    message.provider = read_endpoint(in);
    message.service_id = in.read_string();
    message.instance_id = in.read_string();
    message.registration_id = in.read_u16();
    return message;
}

} // namespace oz::com::registry::protocol
