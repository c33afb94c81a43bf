// The CAN message database with arbitrary frames: each input is a run of
// frames (message selector, indication, length, bytes). After every frame
// only signals of its message were reported, its message observers heard of
// it once with its validity, a valid frame stored exactly what a bit-by-bit
// reading of the frame gives (for the multiplexer page just decoded), and a
// frame reported invalid changed no stored value. The extraction itself is
// checked against the same bit-by-bit reading for any position and length.

#include "sfw/mapping/CAN/Signals.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

using namespace jolv::trivan::CAN;

namespace {

uint64_t bitByBit(uint8_t start, uint8_t length, const uint8_t* data, uint32_t size)
{
    if (data == nullptr || length == 0 || length > 64 || (static_cast<uint32_t>(start) + length - 1) / 8 >= size) {
        return 0;
    }
    uint64_t value = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t bit = static_cast<uint32_t>(start) + i;
        value |= static_cast<uint64_t>((data[bit / 8] >> (bit % 8)) & 1u) << i;
    }
    return value;
}

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

struct SignalInfo {
    uint32_t message;
    uint8_t start, length;
    int page;
    std::function<uint64_t(const Signals&)> read;
};

const std::map<SignalId, SignalInfo>& table()
{
    static const std::map<SignalId, SignalInfo> signals = {
#define SFW_CAN_FUZZ_SIGNAL(msg, sig, member, id, start, length, type, factor, offset, page)                           \
    {msg##_##sig, {msg, start, length, page, [](const Signals& s) {                                                    \
                       type v = 0;                                                                                     \
                       s.getSignal_##msg##_##sig(v);                                                                   \
                       return static_cast<uint64_t>(v);                                                                \
                   }}},
        SFW_CAN_ALL_SIGNALS(SFW_CAN_FUZZ_SIGNAL)
#undef SFW_CAN_FUZZ_SIGNAL
    };
    return signals;
}

const uint32_t ids[] = {
#define SFW_CAN_FUZZ_ID(name, member, id) id,
    SFW_CAN_MESSAGES(SFW_CAN_FUZZ_ID)
#undef SFW_CAN_FUZZ_ID
};

class Observer : public iCanSignalReceiver, public iCanMessageReceiver {
public:
    void handleSignal(SignalId signal, bool_t isValid) override { signals.push_back({signal, isValid}); }
    void handleMessage(MessageId message, bool_t isValid) override { messages.push_back({message, isValid}); }
    std::vector<std::pair<SignalId, bool_t>> signals;
    std::vector<std::pair<MessageId, bool_t>> messages;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Part one: the extraction on its own.
    if (size >= 2) {
        const uint8_t start = data[0];
        const uint8_t length = static_cast<uint8_t>(data[1] % 70);
        const uint32_t rest = static_cast<uint32_t>(size - 2);
        check(iCanMessage::getValueOfSignal(start, length, rest != 0 ? data + 2 : nullptr, rest) ==
              bitByBit(start, length, rest != 0 ? data + 2 : nullptr, rest));
    }

    Signals db;
    Observer observer;
    db.registerSignalReceiver(&observer);
    db.registerMessageReceiver(&observer);
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t selector = data[at];
        const uint8_t indication = data[at + 1] % 3 == 0 ? data[at + 1] : 0;
        const uint32_t length = std::min<uint32_t>(data[at + 2] % 17, static_cast<uint32_t>(size - at - 3));
        const uint8_t* frame = length != 0 ? data + at + 3 : nullptr;
        at += 3 + length;
        const uint32_t id = selector < 200 ? ids[selector % (sizeof ids / sizeof ids[0])] : 0x700u + selector;

        std::map<SignalId, uint64_t> before;
        for (const auto& entry : table()) {
            before[entry.first] = entry.second.read(db);
        }
        observer.signals.clear();
        observer.messages.clear();
        db.handleIPCMessage(MsgParamCAN_t{id, selector, indication}, frame, length);

        const bool known = selector < 200;
        check(observer.messages.size() == (known ? 1u : 0u));
        if (!known) {
            check(observer.signals.empty());
            continue;
        }
        // A payload longer than a classic frame is a frame reported invalid.
        const bool_t valid = indication == 0 && length <= Signals::kMaxFrameBytes ? 1 : 0;
        check(observer.messages[0].first == id && observer.messages[0].second == valid);
        check(db.isMessageValid(static_cast<MessageId>(id)) == valid);
        for (const auto& reported : observer.signals) {
            check(table().at(reported.first).message == id && reported.second == valid);
        }
        const uint64_t page = id == VIN_01 ? bitByBit(0, 2, frame, length) : 0;
        for (const auto& entry : table()) {
            const uint64_t now = entry.second.read(db);
            if (entry.second.message != id || !valid) {
                check(now == before[entry.first]);
            } else if (entry.second.page < 0 || static_cast<uint64_t>(entry.second.page) == page) {
                check(now == bitByBit(entry.second.start, entry.second.length, frame, length));
            } else {
                check(now == before[entry.first]);
            }
        }
    }
    return 0;
}
