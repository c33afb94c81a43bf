#pragma once

// Asks the alias manager for the alias names of a process. One connection,
// one query at a time on it; a broken or foreign answer closes the
// connection so that the next query starts clean. A query waits for its
// turn and its answer within one read time-out from its call.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "call_turn.h"
#include "stream_socket.h"

namespace alias_manager {

enum EAliasQueryRet : int { ALIAS_QUERY_OK = 0, ALIAS_QUERY_REJECTED = 1, ALIAS_QUERY_FAILED = 2 };

class AliasQueryClientIf {
public:
    virtual ~AliasQueryClientIf() = default;
    virtual EAliasQueryRet AliasQuery(std::uint32_t uid, std::int32_t pid, std::uint32_t gid,
                                      std::vector<std::string>& aliases) = 0;
    virtual void CloseConnection() = 0;
};

class AliasQueryProtocolIf {
public:
    enum EReceiveQueryReqRet : int { OK = 0, READ_ERROR = 1, WRONG_MESSAGE_TYPE = 2, WRONG_REQUEST_FORMAT = 3 };

    // Never destroyed: a client made while exit() runs still finds it.
    static const std::string& ALIAS_QUERY_SOCKET;

    virtual ~AliasQueryProtocolIf() = default;
    // The request, whole by `deadline` (and within the connection's read
    // time-out) or not at all.
    virtual bool WriteQueryReq(mbrt_socket::StreamCommunicatorIf& communicator, std::uint16_t request_id,
                               std::uint32_t uid, std::int32_t pid, std::uint32_t gid,
                               const mbrt_socket::Deadline& deadline) const = 0;
    virtual int ReceiveResponse(mbrt_socket::StreamCommunicatorIf& communicator, std::uint16_t request_id,
                                std::vector<std::string>& aliases) const = 0;
    virtual EReceiveQueryReqRet ReceiveQueryReq(mbrt_socket::StreamCommunicatorIf& communicator, std::int32_t& pid,
                                                std::uint32_t& uid, std::uint32_t& gid,
                                                std::uint16_t& request_id) const = 0;
    virtual bool WriteQueryRespMsg(mbrt_socket::StreamCommunicatorIf& communicator, EReceiveQueryReqRet status,
                                   std::uint16_t request_id, const std::vector<std::string>& aliases) const = 0;
    virtual std::uint16_t GetRequestId() const = 0;
};

class AliasQueryProtocol final : public AliasQueryProtocolIf {
public:
    bool WriteQueryReq(mbrt_socket::StreamCommunicatorIf& communicator, std::uint16_t request_id, std::uint32_t uid,
                       std::int32_t pid, std::uint32_t gid, const mbrt_socket::Deadline& deadline) const override;
    int ReceiveResponse(mbrt_socket::StreamCommunicatorIf& communicator, std::uint16_t request_id,
                        std::vector<std::string>& aliases) const override;
    EReceiveQueryReqRet ReceiveQueryReq(mbrt_socket::StreamCommunicatorIf& communicator, std::int32_t& pid,
                                        std::uint32_t& uid, std::uint32_t& gid,
                                        std::uint16_t& request_id) const override;
    bool WriteQueryRespMsg(mbrt_socket::StreamCommunicatorIf& communicator, EReceiveQueryReqRet status,
                           std::uint16_t request_id, const std::vector<std::string>& aliases) const override;
    std::uint16_t GetRequestId() const override;

    static std::vector<std::uint8_t> BuildQueryReq(std::uint16_t request_id, std::uint32_t uid, std::int32_t pid,
                                                   std::uint32_t gid);
    static std::vector<std::uint8_t> BuildQueryResp(EReceiveQueryReqRet status, std::uint16_t request_id,
                                                    const std::vector<std::string>& aliases);

    static std::uint8_t GetFirstByteFromUint16(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
    static std::uint8_t GetSecondByteFromUint16(std::uint16_t value) { return static_cast<std::uint8_t>(value); }
    static std::vector<std::uint8_t> UidToVector(std::uint32_t uid);
    static std::vector<std::uint8_t> GidToVector(std::uint32_t gid);
    static std::vector<std::uint8_t> PidToVector(std::int32_t pid);
    static std::uint32_t BinaryVectorToUid(const std::vector<std::uint8_t>& bytes);
    static std::uint32_t BinaryVectorToGid(const std::vector<std::uint8_t>& bytes);
    static std::int32_t BinaryVectorToPid(const std::vector<std::uint8_t>& bytes);

private:
    static std::atomic<std::uint16_t> mReqId;
};

class AliasQueryClientImpl final : public AliasQueryClientIf {
public:
    AliasQueryClientImpl(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector,
                         std::shared_ptr<AliasQueryProtocolIf> protocol);
    EAliasQueryRet AliasQuery(std::uint32_t uid, std::int32_t pid, std::uint32_t gid,
                              std::vector<std::string>& aliases) override;
    void CloseConnection() override;

private:
    std::shared_ptr<mbrt_socket::StreamClientConnectorIf> mConnector;
    std::shared_ptr<mbrt_socket::StreamCommunicatorIf> mCommunicator;
    std::shared_ptr<AliasQueryProtocolIf> mProtocol;
    // The turn on the connection: each holder keeps it at most until its
    // own deadline.
    nx::security::Timed_turn mTurn;
    // A close whose turn did not come in time: the next query closes the
    // connection before it asks.
    std::atomic<bool> mCloseRequested{false};
};

class __attribute__((visibility("default"))) AliasQueryClient final : public AliasQueryClientIf {
public:
    AliasQueryClient();
    EAliasQueryRet AliasQuery(std::uint32_t uid, std::int32_t pid, std::uint32_t gid,
                              std::vector<std::string>& aliases) override;
    void CloseConnection() override;

private:
    std::shared_ptr<AliasQueryClientImpl> mImpl;
};

} // namespace alias_manager
