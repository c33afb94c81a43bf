/*
 * Records policy answers that arrive asynchronously, so that a test can block until enough have
 * come and then compare them, and builds the identities to ask with. The callback and the
 * accessors share one mutex, and the accessors return copies, so a test may look while more
 * answers arrive.
 */
#pragma once
// What the access-control tests share: the decisions a caller receives, and
// the identities they ask about.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "oz/com/service/iam/component.h"
#include "oz/com/service/testing/test_support.h"

namespace oz::com::service::iam::test {

// Collects the decisions a caller receives, and whether each arrived on the
// runtime's I/O thread.
class Decisions : public std::enable_shared_from_this<Decisions> {
public:
    Decision_callback callback(const testing::Io_thread& loop)
    {
        // The callback keeps this object alive, so a late answer still has somewhere to go; the
        // object must therefore be owned by a shared_ptr. The loop is held by reference only and
        // has to outlive the callback.
        return [self = shared_from_this(), &loop](Policy_decision decision) {
            std::lock_guard lock(self->m_mutex);
            self->m_seen.push_back(decision);
            self->m_on_io_thread.push_back(loop.on_this_thread());
            self->m_changed.notify_all();
        };
    }
    bool wait_for(std::size_t count)
    {
        // More answers than asked for also end the wait, so a duplicate shows only in seen().
        return testing::wait_until(
            m_mutex, m_changed, [&] { return m_seen.size() >= count; }, testing::long_wait);
    }
    std::vector<Policy_decision> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<bool> on_io_thread()
    {
        std::lock_guard lock(m_mutex);
        return m_on_io_thread;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Policy_decision> m_seen;
    std::vector<bool> m_on_io_thread;
};

inline oz::com::Identity posix_identity(std::uint32_t pid, std::uint32_t uid, std::uint32_t gid)
{
    oz::com::Identity identity;
    identity.kind = oz::com::Identity::Kind::posix;
    identity.posix = {pid, uid, gid};
    return identity;
}

// Address bytes A0, A1, ...: 160.161.162.163 for IPv4.
inline oz::com::Identity tcp_ip_identity(std::uint8_t version, std::uint16_t port)
{
    oz::com::Identity identity;
    identity.kind = oz::com::Identity::Kind::tcp_ip;
    identity.tcp_ip.port = port;
    identity.tcp_ip.ip_version = version;
    for (std::size_t i = 0; i < identity.tcp_ip.address.size(); ++i) {
        identity.tcp_ip.address[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return identity;
}

} // namespace oz::com::service::iam::test
