#pragma once

// Shared by the fuzz harnesses that feed bytes to an RPC connection: a logger
// that says nothing and aborts on terminate, and a stream that checks every
// frame handed back to it is whole (header, then exactly its payload).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
    // Every frame comes whole: its header and exactly the payload it
    // announces, in one piece.
    void transmit(const nx::com::runtime::Payload_view& payload) override
    {
        const auto header =
            payload.size() < proto::header_size ? std::nullopt : proto::decode_header(payload.begin, proto::header_size);
        if (!header || payload.size() != proto::header_size + header->payload_length) {
            std::abort();
        }
    }
    // A frame in pieces is checked as the bytes they make together.
    void transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces) override
    {
        auto joined = std::make_shared<std::vector<std::uint8_t>>();
        for (const auto& piece : pieces) {
            joined->insert(joined->end(), piece.begin, piece.end);
        }
        transmit(nx::com::runtime::Payload_view(std::move(joined)));
    }
    void close() override {}
    void stop() override {}

private:
    net::Endpoint m_endpoint;
};

} // namespace oz::com::service::rpc::fuzz
