#ifndef SFW_REGISTRY_REMOTEOFFERGATE_H
#define SFW_REGISTRY_REMOTEOFFERGATE_H

// The check the discovery asks before it takes in another node's offer,
// answered without waiting for another process. The discovery asks while it
// holds its workload lock, on the thread that also answers finds; the
// capability server behind the real check may take up to its client's
// time-out (10 s) to answer. So the gate answers from the verdicts it has:
// a name and port it has no verdict for is refused for now and checked on
// the gate's own thread ("SrOfferCheck"), with no lock of the discovery
// held; the other node repeats its offer (100, 300 and 700 ms after the
// first, then every second), and the first repetition after the verdict is
// taken in. A verdict older than kRefreshAfter is still answered while a new
// one is fetched.
//
// Bounds: at most kMaxKeys names are remembered, at most kMaxKeysPerNode of
// them first asked by one node (its offers' address, which the discovery
// has matched to the datagram's source): a node that offers name after
// name and repeats them keeps its verdicts fresh, and without a share of
// its own it would hold every place and have every other node's offer
// refused for good. Verdicts older than kRefreshAfter make room first (the
// node's own when its share is full); beyond that a new name is refused,
// never an old verdict pushed out. Stop waits for the one check in flight,
// which the capability client ends within its time-out.

#include "DataLayer/WexaServiceDescription.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Wexa {
namespace ServiceRegistry {

class RemoteOfferGate {
public:
    using Check = std::function<bool(const Wexa::ServiceDiscovery::WexaServiceDescription&)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxKeys = 1024;
    static constexpr std::size_t kMaxKeysPerNode = 256;
    static constexpr std::chrono::seconds kRefreshAfter{30};

    // `check` runs on the gate's thread only.
    explicit RemoteOfferGate(Check check);
    ~RemoteOfferGate();

    RemoteOfferGate(const RemoteOfferGate&) = delete;
    RemoteOfferGate& operator=(const RemoteOfferGate&) = delete;

    // The verdict known for the offering; false while none is known (the
    // check is then queued). Never waits for the check.
    bool allowed(const Wexa::ServiceDiscovery::WexaServiceDescription& description);

    // Ends the thread after the check in flight; further offers are refused.
    void stop();

    // How many checks have run (for tests).
    std::size_t checksRun() const;

private:
    struct Verdict {
        bool known = false;
        bool allowed = false;
        bool queued = false;
        Clock::time_point at{};
        std::string node;  // whose offer made the entry; its share counts it
    };

    void run();
    // Room for a new name of `node`: its share and the whole table.
    bool makeRoomLocked(Clock::time_point now, const std::string& node);
    void eraseLocked(std::map<std::string, Verdict>::iterator entry);

    const Check m_check;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Verdict> m_verdicts;
    std::map<std::string, std::size_t> m_perNode;  // entries each node made
    std::deque<Wexa::ServiceDiscovery::WexaServiceDescription> m_queue;
    std::size_t m_checksRun = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
