#pragma once

// Shared by the fuzz harnesses that feed bytes to an RPC connection: a logger
// that says nothing and aborts on terminate, and a stream that checks every
// frame handed back to it is whole (header, then exactly its payload).

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "nx/com/runtime/payload.h"
#include "oz/com/identity.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/connection.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/rpc/proto.h"

namespace oz::com::service::rpc::fuzz {

class Quiet_logger final : public logging::Logger {
public:
    void log(const logging::Incident&) override {}
    void log(const logging::Incident&, const std::string&) override {}
    bool is_enabled(const logging::Incident&) const override { return false; }
    std::shared_ptr<Logger> clone(const logging::Context&) override { return std::make_shared<Quiet_logger>(); }
    void terminate() override { std::abort(); }
};

class Sink_stream final : public net::Connection {
public:
    const net::Endpoint& remote_endpoint() const override { return m_endpoint; }
    const net::Endpoint& local_endpoint() const override { return m_endpoint; }
    oz::com::Identity remote_identity() const override { return {}; }
    void transmit(const nx::com::runtime::Payload_view& payload) override
    {
        if (m_expected_payload == 0) {
            const auto header = proto::decode_header(payload.begin, payload.size());
            if (!header) {
                std::abort();
            }
            m_expected_payload = header->payload_length;
        } else if (payload.size() == m_expected_payload) {
            m_expected_payload = 0;
        } else {
            std::abort();
        }
    }
    void close() override {}
    void stop() override {}

private:
    net::Endpoint m_endpoint;
    std::size_t m_expected_payload{0};
};

} // namespace oz::com::service::rpc::fuzz
