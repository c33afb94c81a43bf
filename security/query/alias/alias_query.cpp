/*
 * Carries alias queries over a stream socket, with both the client's and the server's half of the
 * byte format. A query takes the connection's turn, reconnects if needed, writes a fixed 16-byte
 * request and reads an answer that must repeat the request's id. One deadline, set on entry,
 * covers all these steps. After a refusal or a failed read the connection is dropped, because
 * unread bytes would otherwise be taken for the next answer.
 */
#include "alias_query.h"

#include "qlt_logging.h"

namespace alias_manager {

using qlt_logging::QLTLogging;

const std::string& AliasQueryProtocolIf::ALIAS_QUERY_SOCKET =
    *new const std::string(std::string("/var/run/adaptive/qlt/zelo-prid/alias-manager") + "/aliasquerysocket");

// Shared by all clients of the process, so two clients do not use the same id until the 16-bit
// counter wraps.
std::atomic<std::uint16_t> AliasQueryProtocol::mReqId{0};

namespace {

// The first byte of a message is its type. In a request the second byte is the format; in a
// response it is the result code.
constexpr std::uint8_t query_request = 1;
constexpr std::uint8_t query_response = 2;
constexpr std::uint8_t request_format = 1;

// A server that accepts a query and never answers must not hold the client
// (and every query waiting for its turn) for ever.
constexpr int read_timeout_ms = 10000;

// Most significant byte first, whatever the host's order: 1000 becomes 00 00 03 E8.
std::vector<std::uint8_t> big_endian(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Fewer than four bytes give 0, which cannot be told from a real id of 0, so callers have to check
// the length themselves as ReceiveQueryReq does. Bytes past the fourth are ignored.
std::uint32_t from_big_endian(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 4) {
        return 0;
    }
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

} // namespace

std::vector<std::uint8_t> AliasQueryProtocol::UidToVector(std::uint32_t uid)
{
    return big_endian(uid);
}

std::vector<std::uint8_t> AliasQueryProtocol::GidToVector(std::uint32_t gid)
{
    return big_endian(gid);
}

// A negative pid travels as its two's complement: -1 becomes FF FF FF FF, and BinaryVectorToPid
// turns it back.
std::vector<std::uint8_t> AliasQueryProtocol::PidToVector(std::int32_t pid)
{
    return big_endian(static_cast<std::uint32_t>(pid));
}

std::uint32_t AliasQueryProtocol::BinaryVectorToUid(const std::vector<std::uint8_t>& bytes)
{
    return from_big_endian(bytes);
}

std::uint32_t AliasQueryProtocol::BinaryVectorToGid(const std::vector<std::uint8_t>& bytes)
{
    return from_big_endian(bytes);
}

std::int32_t AliasQueryProtocol::BinaryVectorToPid(const std::vector<std::uint8_t>& bytes)
{
    return static_cast<std::int32_t>(from_big_endian(bytes));
}

// fetch_add returns the old value, so adding 1 gives each caller the value it has just stored. The
// first id is 1, and 65535 is followed by 0.
std::uint16_t AliasQueryProtocol::GetRequestId() const
{
    return static_cast<std::uint16_t>(mReqId.fetch_add(1) + 1);
}

// Type, format and id take four bytes, then come pid, uid and gid with four each. On the wire the
// pid goes before the uid, unlike in the parameter list.
std::vector<std::uint8_t> AliasQueryProtocol::BuildQueryReq(std::uint16_t request_id, std::uint32_t uid,
                                                            std::int32_t pid, std::uint32_t gid)
{
    std::vector<std::uint8_t> message{query_request, request_format, GetFirstByteFromUint16(request_id),
                                      GetSecondByteFromUint16(request_id)};
    for (const auto& part : {PidToVector(pid), UidToVector(uid), GidToVector(gid)}) {
        message.insert(message.end(), part.begin(), part.end());
    }
    return message;
}

bool AliasQueryProtocol::WriteQueryReq(mbrt_socket::StreamCommunicatorIf& communicator, std::uint16_t request_id,
                                       std::uint32_t uid, std::int32_t pid, std::uint32_t gid,
                                       const mbrt_socket::Deadline& deadline) const
{
    const auto message = BuildQueryReq(request_id, uid, pid, gid);
    // A short count and a negative error both differ from the message size, so both are reported
    // as failure.
    return communicator.WriteBy(message, deadline) == static_cast<ssize_t>(message.size());
}

// Returns 0 for an answer, 2 for a refusal by the server and 1 for anything unreadable or foreign.
// Names are appended to what the caller's list already holds, whereas an answer without names
// clears it. A failure midway leaves the names read so far in the list.
int AliasQueryProtocol::ReceiveResponse(mbrt_socket::StreamCommunicatorIf& communicator, std::uint16_t request_id,
                                        std::vector<std::string>& aliases) const
{
    const auto type = communicator.ReadNBytes(1);
    if (type.size() != 1 || type[0] != query_response) {
        return 1;
    }
    const auto code = communicator.ReadNBytes(1);
    if (code.size() != 1) {
        return 1;
    }
    // Judged before the id is read, because a server that could not read the request answers with
    // id 65535, which would not match. The two id bytes stay in the stream, so the caller has to
    // drop the connection.
    if (code[0] == 1 || code[0] == 2) {
        return 2;
    }
    const auto id = communicator.ReadNBytes(2);
    if (id.size() != 2 || (id[0] << 8 | id[1]) != request_id) {
        return 1;
    }
    // Code 3 means no aliases, and no count byte follows it.
    if (code[0] == 3) {
        aliases.clear();
        return 0;
    }
    const auto count = communicator.ReadNBytes(1);
    if (count.size() != 1) {
        return 1;
    }
    // The server half sends code 0 with a zero count when every alias was too long for the format.
    // The result is the same as for code 3.
    if (count[0] == 0) {
        aliases.clear();
        return 0;
    }
    for (int index = 0; index < count[0]; ++index) {
        const auto length = communicator.ReadNBytes(1);
        if (length.size() != 1) {
            return 1;
        }
        const auto name = communicator.ReadNBytes(length[0]);
        if (name.size() != length[0]) {
            return 1;
        }
        aliases.emplace_back(name.begin(), name.end());
    }
    return 0;
}

AliasQueryProtocolIf::EReceiveQueryReqRet AliasQueryProtocol::ReceiveQueryReq(
    mbrt_socket::StreamCommunicatorIf& communicator, std::int32_t& pid, std::uint32_t& uid, std::uint32_t& gid,
    std::uint16_t& request_id) const
{
    // Stays in place until the id has been read, so an answer to a request that broke off earlier
    // carries FF FF.
    request_id = 65535;
    const auto type = communicator.ReadNBytes(1);
    if (type.size() != 1) {
        return READ_ERROR;
    }
    const auto format = communicator.ReadNBytes(1);
    if (format.size() != 1) {
        return READ_ERROR;
    }
    if (format[0] != request_format) {
        return WRONG_REQUEST_FORMAT;
    }
    const auto id = communicator.ReadNBytes(2);
    if (id.size() != 2) {
        return READ_ERROR;
    }
    request_id = static_cast<std::uint16_t>(id[0] << 8 | id[1]);
    if (type[0] != query_request) {
        return WRONG_MESSAGE_TYPE;
    }
    // A short read leaves an empty vector that skips the reads after it, so checking the last one
    // covers all three. The caller's pid, uid and gid are set only on success.
    const auto pid_bytes = communicator.ReadNBytes(4);
    const auto uid_bytes = pid_bytes.size() == 4 ? communicator.ReadNBytes(4) : std::vector<std::uint8_t>{};
    const auto gid_bytes = uid_bytes.size() == 4 ? communicator.ReadNBytes(4) : std::vector<std::uint8_t>{};
    if (gid_bytes.size() != 4) {
        return READ_ERROR;
    }
    pid = BinaryVectorToPid(pid_bytes);
    uid = BinaryVectorToUid(uid_bytes);
    gid = BinaryVectorToGid(gid_bytes);
    return OK;
}

std::vector<std::uint8_t> AliasQueryProtocol::BuildQueryResp(EReceiveQueryReqRet status, std::uint16_t request_id,
                                                             const std::vector<std::string>& aliases)
{
    // The status outweighs the list: with WRONG_REQUEST_FORMAT and {"x"} the code is 4 and no name
    // is sent. Wire codes are not the enum's values, since WRONG_REQUEST_FORMAT is 3 there while 3
    // on the wire means no aliases.
    std::uint8_t code = aliases.empty() ? 3 : 0;
    if (status == READ_ERROR) {
        code = 1;
    } else if (status == WRONG_MESSAGE_TYPE) {
        code = 2;
    } else if (status == WRONG_REQUEST_FORMAT) {
        code = 4;
    }
    std::vector<std::uint8_t> message{query_response, code, GetFirstByteFromUint16(request_id),
                                      GetSecondByteFromUint16(request_id)};
    if (code == 0) {
        // The format carries at most 255 names of at most 255 bytes: the rest
        // is left out rather than sent as a length that lies.
        std::size_t count = 0;
        std::vector<std::uint8_t> names;
        for (const auto& alias : aliases) {
            if (count == 255) {
                break;
            }
            if (alias.size() > 255) {
                continue;
            }
            names.push_back(static_cast<std::uint8_t>(alias.size()));
            names.insert(names.end(), alias.begin(), alias.end());
            ++count;
        }
        // The count is known only after the loop, as names may be skipped, so the names are
        // collected apart and added behind it. {"a", "bc"} yields 02 01 61 02 62 63.
        message.push_back(static_cast<std::uint8_t>(count));
        message.insert(message.end(), names.begin(), names.end());
    }
    return message;
}

bool AliasQueryProtocol::WriteQueryRespMsg(mbrt_socket::StreamCommunicatorIf& communicator, EReceiveQueryReqRet status,
                                           std::uint16_t request_id, const std::vector<std::string>& aliases) const
{
    const auto message = BuildQueryResp(status, request_id, aliases);
    return communicator.Write(message) == static_cast<ssize_t>(message.size());
}

AliasQueryClientImpl::AliasQueryClientImpl(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector,
                                           std::shared_ptr<AliasQueryProtocolIf> protocol)
    : mConnector(std::move(connector)), mProtocol(std::move(protocol))
{
    // Without a logger of the library's own, its lines would only appear
    // once other code of the process had made one.
    QLTLogging::CreateLogger("ALQC");
    // Failing to connect here is not fatal: AliasQuery tries again when it finds no open
    // connection.
    mCommunicator = mConnector->EstablishConnection();
}

EAliasQueryRet AliasQueryClientImpl::AliasQuery(std::uint32_t uid, std::int32_t pid, std::uint32_t gid,
                                                std::vector<std::string>& aliases)
{
    // One bound for the wait for the turn, the connects and the whole
    // answer: behind a slow alias manager, a query queued behind others
    // waits no longer than the one in progress.
    const mbrt_socket::Deadline deadline = mbrt_socket::DeadlineIn(mConnector->ReadTimeoutMs());
    const auto turn = mbrt_socket::TurnBy(mTurn, deadline);
    if (!turn) {
        QLTLogging::LogError("AliasQuery failed, the queries ahead took its time");
        return ALIAS_QUERY_FAILED;
    }
    // The exchange takes the pending close, so it is carried out once and even when there is no
    // connection to close.
    if (mCloseRequested.exchange(false) && mCommunicator) {
        mCommunicator->Disconnect();
    }
    if (!mCommunicator || !mCommunicator->IsOpen()) {
        mCommunicator = mConnector->EstablishConnectionBy(deadline);
    }
    if (!mCommunicator) {
        QLTLogging::LogError("AliasQuery failed, no connection to Alias Manager");
        return ALIAS_QUERY_FAILED;
    }
    const std::uint16_t request_id = mProtocol->GetRequestId();
    if (!mProtocol->WriteQueryReq(*mCommunicator, request_id, uid, pid, gid, deadline)) {
        // A connection whose server has gone may only show it on writing. The request is therefore
        // sent once more on a new connection, with the same id and under the same deadline.
        mCommunicator = mConnector->EstablishConnectionBy(deadline);
        if (!mCommunicator) {
            QLTLogging::LogError("AliasQuery failed, no connection to Alias Manager");
            return ALIAS_QUERY_FAILED;
        }
        if (!mProtocol->WriteQueryReq(*mCommunicator, request_id, uid, pid, gid, deadline)) {
            mCommunicator->Disconnect();
            QLTLogging::LogError("AliasQuery failed to send request to Alias Manager");
            return ALIAS_QUERY_FAILED;
        }
    }
    // The whole answer by the query's deadline, however it trickles in.
    mCommunicator->StartAnswerBy(deadline);
    switch (mProtocol->ReceiveResponse(*mCommunicator, request_id, aliases)) {
    case 0:
        return ALIAS_QUERY_OK;
    case 2:
        // The rest of a refusal stays unread: a fresh connection keeps it
        // from being taken as the start of the next answer.
        mCommunicator->Disconnect();
        return ALIAS_QUERY_REJECTED;
    // After a time-out or a foreign id the position in the stream is unknown, and a late answer
    // could still arrive. Closing keeps both away from the next query.
    default:
        mCommunicator->Disconnect();
        return ALIAS_QUERY_FAILED;
    }
}

void AliasQueryClientImpl::CloseConnection()
{
    // Waits for the query in progress, within one query's bound; past it
    // the close is left to the next query, which makes it first.
    const auto turn = mbrt_socket::TurnBy(mTurn, mbrt_socket::DeadlineIn(mConnector->ReadTimeoutMs()));
    if (!turn) {
        mCloseRequested = true;
        return;
    }
    // This close also settles one left over from an earlier call; otherwise the next query would
    // drop its connection needlessly.
    mCloseRequested = false;
    if (mCommunicator) {
        mCommunicator->Disconnect();
    }
}

// Connects to the fixed socket path right away. The read time-out given here is also the bound
// AliasQuery and CloseConnection take for their whole run.
AliasQueryClient::AliasQueryClient()
    : mImpl(std::make_shared<AliasQueryClientImpl>(
          std::make_shared<mbrt_socket::UnixStreamClientConnector>(AliasQueryProtocolIf::ALIAS_QUERY_SOCKET,
                                                                   read_timeout_ms, "AliasQueryClient"),
          std::make_shared<AliasQueryProtocol>()))
{
}

EAliasQueryRet AliasQueryClient::AliasQuery(std::uint32_t uid, std::int32_t pid, std::uint32_t gid,
                                            std::vector<std::string>& aliases)
{
    return mImpl->AliasQuery(uid, pid, gid, aliases);
}

void AliasQueryClient::CloseConnection()
{
    mImpl->CloseConnection();
}

} // namespace alias_manager
