#pragma once

// The network side of the multi-node tests: a capture of the SD datagrams on
// one link of a namespace (a packet socket, so it binds no UDP port and sees
// what leaves the namespace as well as what arrives, with kernel time
// stamps), and a sender of raw datagrams from an address of a namespace.

#include "LogicLayer/SDRequestHandler.h"

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"

#include <nx/testing/netns.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sd_test {

// One SD entry seen on the link.
struct Seen {
    std::chrono::nanoseconds at;  // kernel time stamp (real-time clock)
    std::string source;           // IPv6 source of the datagram
    bool offer;                   // offer (TTL 0: withdrawal) or find
    uint32_t ttl;
    std::string name;             // "otherserv" of the configuration
    std::string endpoint;         // address of the IPv6 option ("" for a find)
    size_t messagesInDatagram;
};

inline long ms_between(const Seen& a, const Seen& b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count());
}

class Link_capture {
public:
    Link_capture(const nx::testing::Net_namespace& space, const std::string& link)
    {
        m_thread = std::thread([this, &space, link] { run(space, link); });
        while (!m_ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Link_capture()
    {
        m_stop = true;
        m_thread.join();
    }
    Link_capture(const Link_capture&) = delete;
    Link_capture& operator=(const Link_capture&) = delete;

    bool ok() const { return m_ok; }

    // Entries matching `source`, `name` and the kind, in order of arrival.
    std::vector<Seen> entries(const std::string& source, const std::string& name, bool offer) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Seen> out;
        for (const Seen& s : m_seen) {
            if (s.source == source && s.name == name && s.offer == offer) {
                out.push_back(s);
            }
        }
        return out;
    }
    // Every entry seen, one line each, for failure messages.
    std::string dump() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string out;
        for (const Seen& s : m_seen) {
            out += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count() % 100000) + " "
                + s.source + (s.offer ? " offer " : " find ") + s.name + " ttl " + std::to_string(s.ttl) + " @"
                + s.endpoint + "\n";
        }
        return out;
    }
    size_t datagrams() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_datagrams;
    }

private:
    void run(const nx::testing::Net_namespace& space, const std::string& link)
    {
        int fd = -1;
        try {
            space.enter_this_thread();
            // Only a socket for every protocol is shown the frames that
            // leave; IPv6 is picked out per frame.
            fd = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
            sockaddr_ll address{};
            address.sll_family = AF_PACKET;
            address.sll_protocol = htons(ETH_P_ALL);
            address.sll_ifindex = static_cast<int>(::if_nametoindex(link.c_str()));
            int on = 1;
            m_ok = fd >= 0 && address.sll_ifindex > 0
                && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
                && ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) == 0;
        } catch (...) {
            m_ok = false;
        }
        m_ready = true;
        while (m_ok && !m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            unsigned char frame[2048];
            char control[256];
            iovec io{frame, sizeof(frame)};
            sockaddr_ll from{};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof(from);
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t n = ::recvmsg(fd, &message, 0);
            if (n <= 0 || from.sll_protocol != htons(ETH_P_IPV6)) {
                continue;
            }
            std::chrono::nanoseconds at{0};
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                    at = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
                }
            }
            record(frame, static_cast<size_t>(n), at);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    void record(const unsigned char* frame, size_t n, std::chrono::nanoseconds at)
    {
        // IPv6 without extension headers, UDP to the SD port.
        if (n < 48 || frame[6] != IPPROTO_UDP || ((frame[42] << 8) | frame[43]) != 30491) {
            return;
        }
        char source[INET6_ADDRSTRLEN];
        ::inet_ntop(AF_INET6, frame + 8, source, sizeof(source));
        const size_t length = n - 48;
        char* raw = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(raw, frame + 48, length);
        Wexa::ServiceDiscovery::SDRequestHandler::MulticastDataPtr datagram =
            new Wexa::ServiceDiscovery::Multicast::MulticastReceiver::MulticastData(
                raw, uint32_t(length), Poco::Net::SocketAddress(source, 30491));
        std::vector<Poco::SharedPtr<Wexa::ServiceDiscovery::SOME_IP_SD_Header>> messages;
        Wexa::ServiceDiscovery::SDRequestHandler::parsePacket(datagram, messages);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_datagrams;
        for (const auto& m : messages) {
            for (size_t i = 0; i < m->getNumOfEntries(); ++i) {
                const auto data = m->getEntryData(uint16_t(i));
                if (data.entry.isNull()) {
                    continue;
                }
                Seen seen{at, source, data.entry->getType() == 1, data.entry->getTTL(), "", "", messages.size()};
                for (const auto& option : data.options) {
                    if (auto conf = option.cast<Wexa::ServiceDiscovery::SOME_IP_SD_Option_Configuration>()) {
                        Wexa::ServiceDiscovery::ConfigurationValues names;
                        conf->getAllValues("otherserv", names);
                        seen.name = names.empty() ? "" : names.front();
                    } else if (auto ip6 = option.cast<Wexa::ServiceDiscovery::SOME_IP_SD_Option_IPv6>()) {
                        seen.endpoint = ip6->getIP().toString();
                    }
                }
                m_seen.push_back(seen);
            }
        }
    }

    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    size_t m_datagrams = 0;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_ok{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sends each datagram to the SD group and port from [source]:sourcePort on
// `link` of `space`, without looping it back into that namespace.
inline bool send_datagrams(const nx::testing::Net_namespace& space, const std::string& link,
    const std::string& source, uint16_t sourcePort, const std::vector<std::string>& datagrams)
{
    bool ok = false;
    std::thread sender([&] {
        try {
            space.enter_this_thread();
        } catch (...) {
            return;
        }
        const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 from{};
        from.sin6_family = AF_INET6;
        from.sin6_port = htons(sourcePort);
        ::inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
        const unsigned index = ::if_nametoindex(link.c_str());
        int off = 0;
        int hops = 255;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0
            || ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0
            || ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof(off)) != 0
            || ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(30491);
        ::inet_pton(AF_INET6, "ff14::4:0", &to.sin6_addr);
        ok = true;
        for (const std::string& d : datagrams) {
            // A full send buffer is waited out briefly: the receiver's own
            // bound decides what it keeps, not ours.
            for (int attempt = 0; attempt < 100; ++attempt) {
                if (::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) >= 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        ::close(fd);
    });
    sender.join();
    return ok;
}

}  // namespace sd_test
