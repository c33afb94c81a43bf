#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_GROUPTURNS_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_GROUPTURNS_H

// One turn at a time per key: the changes of one subscription group,
// reported on several threads, are handled one after another, each loading
// after the one before has sent. Without it a change whose data was loaded
// earlier could be sent after a later one and leave the client with the
// older state. Other keys do not wait. A key's entry lives only while a
// thread holds or waits for its turn.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Wexa {
namespace Service {

class GroupTurns {
    struct Entry {
        std::mutex turn;
        int users = 0;  // under GroupTurns::m_mutex
    };

public:
    // Held for its scope; waits for the turn of `key`.
    class Turn {
    public:
        Turn(GroupTurns& turns, const std::string& key);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        GroupTurns& m_turns;
        std::map<std::string, std::shared_ptr<Entry>>::iterator m_entry;
        std::shared_ptr<Entry> m_held;
    };

    GroupTurns() = default;
    GroupTurns(const GroupTurns&) = delete;
    GroupTurns& operator=(const GroupTurns&) = delete;

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
};

}  // namespace Service
}  // namespace Wexa

#endif
