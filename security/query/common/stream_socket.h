#pragma once

// The query clients' socket layer: a connector that opens a UNIX stream
// connection to a server (and believes only a server of the expected user),
// a communicator that reads and writes on it with time-outs, a close helper
// that wakes waiting readers on a local close, and an optional monitor that
// reports a peer that went away.

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace mbrt_socket {

// When one caller's wait for its turn on a connection and its dialog there
// (connect, request, whole answer) end; none: no bound (a negative read
// time-out).
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The deadline `timeout_ms` from now; none when it is negative.
inline Deadline DeadlineIn(int timeout_ms)
{
    if (timeout_ms < 0) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

class SocketCloseHelper {
public:
    explicit SocketCloseHelper(int socket);
    ~SocketCloseHelper();
    SocketCloseHelper(const SocketCloseHelper&) = delete;
    SocketCloseHelper& operator=(const SocketCloseHelper&) = delete;

    // Waits for the socket to be readable (`events` more precisely) or the
    // local close: -1 once closed locally, 0 on time-out, else above 0.
    int Poll(int timeout_ms, short events = POLLIN) const;
    void SocketClosed();

private:
    int mSocket;
    mutable std::mutex mMutex;
    int mPipe[2] = {-1, -1};
};

class StreamCommunicatorIf {
public:
    virtual ~StreamCommunicatorIf() = default;
    virtual void Disconnect() = 0;
    virtual ssize_t Read(void* buffer, std::size_t size) = 0;
    virtual std::vector<std::uint8_t> ReadNBytes(std::size_t count) = 0;
    virtual std::vector<std::uint8_t> PeekNBytes(std::size_t count) = 0;
    virtual ssize_t Write(const void* buffer, std::size_t size) = 0;
    virtual ssize_t Write(const std::vector<std::uint8_t>& data) = 0;
    // The same, given up at `deadline` when that comes before the write's
    // own bound: a caller's request shares the one bound of its call.
    virtual ssize_t WriteBy(const std::vector<std::uint8_t>& data, const Deadline& deadline)
    {
        static_cast<void>(deadline);
        return Write(data);
    }
    virtual int GetSocketHandle() const = 0;
    virtual int TakeOwnershipOfSocketHandle() = 0;
    virtual int Poll(int timeout_ms) const = 0;
    virtual int GetProcessCredentials(ucred& credentials) const = 0;
    virtual bool IsOpen() const = 0;
    virtual bool DropTls() = 0;
    virtual void MonitorConnection() = 0;
    // An answer begins: until the next call, the reads of ReadNBytes end
    // once the read time-out, counted from now, has passed, however many
    // calls the answer takes and however its bytes trickle in.
    virtual void StartAnswer() {}
    // The same, ending at `deadline` when that comes first: a caller's
    // answer and its wait for its turn share one bound.
    virtual void StartAnswerBy(const Deadline& deadline)
    {
        static_cast<void>(deadline);
        StartAnswer();
    }
};

class StreamCommunicator final : public StreamCommunicatorIf {
public:
    StreamCommunicator(int socket, int read_timeout_ms, const std::string& name);
    StreamCommunicator(int socket, int read_timeout_ms, std::function<void()> closed, const std::string& name);
    ~StreamCommunicator() override;

    void Disconnect() override;
    ssize_t Read(void* buffer, std::size_t size) override;
    std::vector<std::uint8_t> ReadNBytes(std::size_t count) override { return ReadNBytes(count, false); }
    std::vector<std::uint8_t> PeekNBytes(std::size_t count) override { return ReadNBytes(count, true); }
    // All of it, or -1 (or the count that went out) once the peer has
    // taken no more by the read time-out from now, or by `deadline` when
    // that comes first; a local close ends the wait at once.
    ssize_t Write(const void* buffer, std::size_t size) override { return WriteBy(buffer, size, std::nullopt); }
    ssize_t Write(const std::vector<std::uint8_t>& data) override { return Write(data.data(), data.size()); }
    ssize_t WriteBy(const std::vector<std::uint8_t>& data, const Deadline& deadline) override
    {
        return WriteBy(data.data(), data.size(), deadline);
    }
    ssize_t WriteBy(const void* buffer, std::size_t size, const Deadline& deadline);
    int GetSocketHandle() const override { return mSocket.load(); }
    int TakeOwnershipOfSocketHandle() override;
    int Poll(int timeout_ms) const override { return mCloseHelper->Poll(timeout_ms); }
    int GetProcessCredentials(ucred& credentials) const override;
    bool IsOpen() const override { return mSocket.load() != -1; }
    bool DropTls() override { return true; }
    void MonitorConnection() override;
    void StartAnswer() override { StartAnswerBy(std::nullopt); }
    void StartAnswerBy(const Deadline& deadline) override;

    // Peer credentials of a TCP peer, from the kernel's tables.
    int GetProcessCredentialsfromPeer(ucred& credentials, const sockaddr_storage& local,
                                      const sockaddr_storage& peer) const;
    std::string FindInode(const std::string& table, const std::string& local_column,
                          const std::string& remote_column) const;
    bool CheckFd(const std::string& fd_directory, const std::string& inode) const;
    bool GetUIDGIDfromPID(int pid, std::uint32_t& uid, std::uint32_t& gid) const;

private:
    std::vector<std::uint8_t> ReadNBytes(std::size_t count, bool peek);
    void log_closed_read() const;

    std::atomic<int> mSocket;
    int mReadTimeout;
    std::string mPrefix;
    bool mOwnershipReleased = false;
    bool mMonitoring;
    std::atomic<bool> mRunning;
    std::function<void()> mClosed;
    std::mutex mReadMutex;
    // Guarded by mReadMutex; without it each ReadNBytes has the read
    // time-out to itself.
    std::optional<std::chrono::steady_clock::time_point> mAnswerDeadline;
    // Held shared while the descriptor is in use, exclusively to close it.
    std::shared_mutex mUse;
    std::unique_ptr<SocketCloseHelper> mCloseHelper;
};

// The inode of the socket whose local and remote columns are those given,
// from a TCP table's text; empty when there is none.
std::string FindInodeInTable(std::istream& table, const std::string& local_column, const std::string& remote_column);

// The hexadecimal address:port text of /proc/net/tcp[6] for an address.
std::string ProcNetAddress(const sockaddr_storage& address);

class StreamClientConnectorIf {
public:
    virtual ~StreamClientConnectorIf() = default;
    virtual std::shared_ptr<StreamCommunicatorIf> EstablishConnection() = 0;
    // The same, given up at `deadline` when that comes before the
    // connector's own bound.
    virtual std::shared_ptr<StreamCommunicatorIf> EstablishConnectionBy(const Deadline& deadline)
    {
        static_cast<void>(deadline);
        return EstablishConnection();
    }
    // The read time-out of the connections it makes, in milliseconds;
    // negative: none.
    virtual int ReadTimeoutMs() const { return -1; }
    virtual void Disconnect();
    virtual ssize_t Read(void* buffer, std::size_t size);
    virtual std::vector<std::uint8_t> ReadNBytes(std::size_t count);
    virtual ssize_t Write(const std::vector<std::uint8_t>& data);
    virtual ssize_t Write(const void* buffer, std::size_t size);
    virtual int Poll(int timeout_ms);
    virtual int GetProcessCredentials(ucred& credentials);
    virtual bool IsOpen();

protected:
    std::shared_ptr<StreamCommunicatorIf> mCommunicator;
};

class UnixStreamClientConnector final : public StreamClientConnectorIf {
public:
    UnixStreamClientConnector(const std::string& path, std::function<void()> closed, int read_timeout_ms,
                              const std::string& name);
    UnixStreamClientConnector(const std::string& path, int read_timeout_ms, const std::string& name);

    std::shared_ptr<StreamCommunicatorIf> EstablishConnection() override { return EstablishConnectionBy(std::nullopt); }
    std::shared_ptr<StreamCommunicatorIf> EstablishConnectionBy(const Deadline& deadline) override;
    int ReadTimeoutMs() const override { return mReadTimeout; }

    // Only a server running as this user is believed; the default is root,
    // or NX_QUERY_SERVER_UID when set.
    void SetExpectedServerUid(uid_t uid) { mServerUid = uid; }
    static uid_t DefaultServerUid();

private:
    std::string mName;
    sockaddr_un mAddress{};
    int mReadTimeout;
    std::string mPrefix;
    std::function<void()> mClosed;
    uid_t mServerUid;
};

} // namespace mbrt_socket
