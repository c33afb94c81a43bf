#pragma once

// Network namespaces of a test's own, for tests that need real interfaces,
// multicast or two hosts on one machine without touching the machine's own
// network. Made with the `ip` tool and removed when their object goes.

#include <optional>
#include <string>
#include <vector>

namespace nx::testing {

class Net_namespace {
public:
    // A fresh namespace with its loopback up; nullopt when this process may
    // not make one (no CAP_SYS_ADMIN/CAP_NET_ADMIN, no `ip`): NX_SKIP_MISSING
    // then (nx/testing/skip.h).
    static std::optional<Net_namespace> create();

    ~Net_namespace();
    Net_namespace(Net_namespace&& other) noexcept;
    Net_namespace& operator=(Net_namespace&& other) noexcept;
    Net_namespace(const Net_namespace&) = delete;
    Net_namespace& operator=(const Net_namespace&) = delete;

    const std::string& name() const { return m_name; }

    // Put in front of a child's arguments to run it inside:
    // {"ip", "netns", "exec", name}, with the full path of `ip`.
    std::vector<std::string> exec_prefix() const;

    // Moves the calling thread (only) into the namespace: sockets it opens
    // afterwards live there. Throws std::system_error on failure.
    void enter_this_thread() const;

    // Runs `ip <arguments>` inside the namespace; true when it succeeded.
    bool ip(const std::vector<std::string>& arguments) const;

private:
    explicit Net_namespace(std::string name) : m_name(std::move(name)) {}
    std::string m_name;
};

// Joins `a` and `b` by a veth pair ("veth0" in `a`, "veth1" in `b`), gives
// each end its address (CIDR notation, IPv4 and optionally IPv6), sets the
// links up and routes multicast over them. False when a step failed.
bool join_veth(const Net_namespace& a, const std::string& a_cidr, const Net_namespace& b, const std::string& b_cidr,
               const std::string& a_cidr6 = "", const std::string& b_cidr6 = "");

// Adds the dummy link `link` to `space` with the IPv6 addresses in `cidrs6`
// (CIDR notation, without duplicate address detection, so they can be bound
// at once) and sets it up. Where the kernel has no dummy driver, the link is
// one end of a veth pair whose other end, "<link>p", is in `space` as well.
// False when a step failed.
bool add_dummy_link(const Net_namespace& space, const std::string& link, const std::vector<std::string>& cidrs6);

// Put in front of a child's arguments to run it in a private network
// namespace of its own, with its loopback up, also as an unprivileged user
// (one a test dropped to): `unshare -Urn` with a user namespace, so no
// capability is needed where the kernel allows unprivileged user
// namespaces. Empty when unshare, ip or sh is missing.
std::vector<std::string> private_namespace_prefix();

} // namespace nx::testing
