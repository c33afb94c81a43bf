// Arbitrary frames toward a display unit that has loaded a list from the
// bus's function unit: status arrays, changed arrays and transport errors,
// each followed by the function unit's answers to whatever the display unit
// asks then. The exchange always comes to rest, the copy never holds a
// position twice, and the change reports describe the copy exactly.
//
// Input: frames of [kind][length][bytes]; kind % 4: 0 changed array,
// 1 status array, 2 transport error (the first byte, signed), 3 reload.

#include "nx/testing/array_bus/asg_bus.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

void checkCopy(zrb_test::ArrayBus& bus)
{
    std::vector<uint32_t> positions;
    std::set<uint32_t> unique;
    for (int i = 0; i < bus.display.size(); ++i) {
        positions.push_back(bus.display.get(i)->getPos());
        unique.insert(positions.back());
    }
    check(unique.size() == positions.size());
    check(bus.recorder->faults().empty());
    check(bus.recorder->mirror() == positions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zrb_test::ArrayBus bus(8);
    // Another unit's answer arms a retry timer: it must not run out on its
    // own thread while this input runs.
    bus.display.setHighLevelRetryTime(3600 * 1000);
    bus.function.fill(zrb_test::numberedContent(30));
    bus.display.reloadData();
    check(bus.pump(1000));
    checkCopy(bus);

    size_t offset = 0;
    while (offset + 2 <= size) {
        const uint8_t kind = data[offset];
        const size_t length = std::min<size_t>(data[offset + 1], size - offset - 2);
        const zrb_test::Bytes frame(data + offset + 2, data + offset + 2 + length);
        offset += 2 + length;
        switch (kind % 4) {
        case 0:
            bus.toDisplay({zrb_test::ArrayBus::Kind::Changed, frame});
            break;
        case 1:
            bus.toDisplay({zrb_test::ArrayBus::Kind::Status, frame});
            break;
        case 2:
            bus.display.error(frame.empty() ? 0 : static_cast<int8_t>(frame[0]));
            break;
        default:
            bus.display.reloadData();
            break;
        }
        // Loads are bounded by the function unit's 30 elements, follow-ups
        // by what an indication names: a few hundred frames at most.
        check(bus.pump(5000));
        checkCopy(bus);
        check(bus.display.size() <= Wexa::Zrb::ASGArrayListLogic::MAX_LIST_SIZE);
    }
    return 0;
}
