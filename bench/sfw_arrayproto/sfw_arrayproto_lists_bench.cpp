// libsfw_arrayproto's lists against the plainest form of the same work:
// - the display side's copy filled the way a load fills it (chunks of 20,
//   each inserted behind the last element held, the same position ids
//   refused twice), n = 1k, 10k and 65,535, against a vector with a hash
//   index from position id to place;
// - the display side's list logic loading the same chunks as answers to
//   its own requests (pending requests, answer checks, change reports),
//   against the same vector;
// - the function side's delta after a rebuild of 10k entries (two changed,
//   one removed, one added), against a hash-map diff of the two contents.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sfw/arrayproto/ASGArrayListData.h"
#include "sfw/arrayproto/ASGArrayListLogic.h"
#include "sfw/arrayproto/FsgArrayListComplete.h"

#include "nx/testing/array_bus/test_messages.h"

#include "../common/run.h"

namespace {

using namespace Wexa::Zrb;

// Measures loading a list in chunks of 20 and finding the changes after a rebuild, with standard
// containers doing the same work beside the library. Record is the element in all of it but
// map_delta; its one int is what ValueComparator reads, while merge and the address comparison
// ignore it. list_load and vector_load take prepared chunks directly. asg_load goes round a loop
// instead: the list asks through Collaborators, and the loop hands back the prepared Answer. Each
// benchmark checks its result in every iteration and stops with an error if the count is wrong.
class Record : public ZRBArrayElement {
public:
    Record(uint32_t pos, int value) : ZRBArrayElement(nullptr, pos), m_value(value) {}
    bool merge(ZRBArrayElement::Ptr) override { return true; }
    uint16_t compareToRecordAddress(const ZRBArrayElement::Ptr&) override { return RECORD_ADDRESS_EQUAL; }
    int value() const { return m_value; }

private:
    int m_value;
};

// Shared by the chunk building, the insert calls, the request limit in Collaborators and the
// division that finds an answer in asg_load. These have to agree, so change the size here and
// nowhere else.
constexpr int chunk = 20;

// The chunks are built before timing starts and used again in every iteration; just the filling of
// a new list is measured. For n = 65535 there are 3277 chunks, the last with 15 elements.
void list_load(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<IZRBArrayDataList::Ptr> chunks;
    for (int first = 1; first <= n; first += chunk) {
        ASGArrayListData::Ptr part(new ASGArrayListData);
        for (int pos = first; pos < first + chunk && pos <= n; ++pos) {
            part->add(new Record(static_cast<uint32_t>(pos), pos));
        }
        chunks.push_back(part);
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ASGArrayListData copy;
        for (const IZRBArrayDataList::Ptr& part : chunks) {
            // The position id of the last element held is the place to insert behind: the second
            // chunk goes behind 20. The first pass asks an empty list for its last element, so
            // getLast() must return something that can be dereferenced even then.
            copy.insertAfter(static_cast<int>(copy.getLast()->getPos()), part, chunk);
        }
        // The size is the test for refused or lost elements; contents are not compared.
        if (copy.size() != n) {
            state.SkipWithError("load lost elements");
            break;
        }
        benchmark::DoNotOptimize(copy);
    }
    latencies.report(state);
}
BENCHMARK(list_load)->Arg(1000)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);

void vector_load(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::vector<ZRBArrayElement::Ptr>> chunks;
    for (int first = 1; first <= n; first += chunk) {
        std::vector<ZRBArrayElement::Ptr> part;
        for (int pos = first; pos < first + chunk && pos <= n; ++pos) {
            part.push_back(new Record(static_cast<uint32_t>(pos), pos));
        }
        chunks.push_back(part);
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::vector<ZRBArrayElement::Ptr> copy;
        std::unordered_map<uint32_t, size_t> index;
        for (const auto& part : chunks) {
            for (const ZRBArrayElement::Ptr& element : part) {
                // The place is read before the element is appended, so position id 21 maps to
                // place 20. emplace leaves an id it already knows alone and returns false in
                // second, which keeps a duplicate out of the vector.
                if (index.emplace(element->getPos(), copy.size()).second) {
                    copy.push_back(element);
                }
            }
        }
        if (static_cast<int>(copy.size()) != n) {
            state.SkipWithError("load lost elements");
            break;
        }
        benchmark::DoNotOptimize(copy);
    }
    latencies.report(state);
}
BENCHMARK(vector_load)->Arg(1000)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);

// The least a display unit needs to load: the test kit's request, answers
// prepared per chunk, and a delegate that keeps the one request a load has
// out at a time.
using Request = zrb_test::GetArray;

// One prepared answer that is delivered again in every iteration. The total, the data and the
// transaction id are stored; the ASG id and the broadcast flag are fixed and their setters do
// nothing. The transaction id has to be set anew before each delivery, because it belongs to the
// request being answered.
class Answer : public zrb_test::MessageBase<IZRBStatusArray> {
public:
    explicit Answer(int n) : m_data(new ZRBArrayData(n)) {}
    uint8_t getAsgId() override { return 1; }
    void setAsgId(uint8_t) override {}
    bool isBroadcast() override { return false; }
    void setBroadcast(bool) override {}
    uint8_t getTransactionId() override { return m_ta; }
    void setTransactionId(uint8_t v) override { m_ta = v; }
    int getNumberOfElements() override { return m_count; }
    void setNumberOfElements(int v) override { m_count = v; }
    ZRBArrayData::Ptr getArrayData() override { return m_data; }
    void setArrayData(ZRBArrayData::Ptr data) override { m_data = data; }
    ZRBArrayElement::Ptr createArrayElement() override { return new Record(0, 0); }

private:
    uint8_t m_ta = 0;
    int m_count = 0;
    ZRBArrayData::Ptr m_data;
};

// One object plays delegate, change notifier and factory for the list. It holds state between
// calls only in pending and the report counter.
struct Collaborators : IASGArrayListDelegate, IASGArrayListChangeNotifier, ASGArrayListInternalFactory {
    // The request is parked, not answered here, so the loop in asg_load delivers the answer after
    // the list's call has returned and a long load does not nest ever deeper. There is room for
    // one request: a second one would replace the first.
    void requestGetArray(IASGArrayList*, const IZRBGetArray::Ptr& request) override { pending = request; }
    void requestSetGetArray(IASGArrayList*, const IZRBSetGetArray::Ptr&) override {}
    void requestTimeout(IASGArrayList*, int, bool) override {}
    // Limits a request to what one prepared answer holds.
    int getMaxRequestableElements(IASGArrayList*, int) override { return chunk; }
    int getDefaultRecordAddress(IASGArrayList*) override { return 0; }
    bool continueLoading(IASGArrayList*) override { return true; }
    void elementsInserted(IASGArrayList*, int, const IZRBArrayDataList::Ptr&) override { ++reports; }
    void elementsDeleted(IASGArrayList*, int, const IZRBArrayDataList::Ptr&) override {}
    void elementsUpdated(IASGArrayList*, int, const IZRBArrayDataList::Ptr&) override {}
    void ListEventOccured(IASGArrayList*, IASGArrayList::ASGArrayListEvent::Enum) override {}
    IZRBGetArray::Ptr createGetArrayRequest(IASGArrayList*) override { return new Request; }
    IZRBSetGetArray::Ptr createSetGetArrayRequest(IASGArrayList*) override { return nullptr; }
    ZRBArrayElement::Ptr createEmptyElement(IASGArrayList*, const ArrayHeader::Ptr&) override { return new Record(0, 0); }

    IZRBGetArray::Ptr pending;
    int reports = 0;
};

void asg_load(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // Answer i holds the elements behind position 20 * i.
    std::vector<Poco::SharedPtr<Answer>> answers;
    for (int first = 1; first <= n; first += chunk) {
        Poco::SharedPtr<Answer> answer(new Answer(chunk));
        ArrayHeader::Ptr header = answer->getArrayHeader();
        // The start element is the position before the chunk's first one: first = 21 gives 20, and
        // that answer sits at index 1. The highest start, 65520 for n = 65535, still fits 16 bits.
        header->setStartElement(static_cast<uint16_t>(first - 1));
        header->setShift(first != 1);
        header->setArrayPositionIsTransmitted(true);
        header->setIndexSize16BitForStartElements(true);
        // This is the size of the whole list, while setElements below gives the number in this
        // answer: 65535 against 15 for the last chunk. The latter is read from the data, so it has
        // to be set after the filling loop.
        answer->setNumberOfElements(n);
        for (int pos = first; pos < first + chunk && pos <= n; ++pos) {
            answer->getArrayData()->add(new Record(static_cast<uint32_t>(pos), pos));
        }
        header->setElements(static_cast<uint16_t>(answer->getArrayData()->size()));
        answers.push_back(answer);
    }
    // Lives outside the timed loop and so outlives every list it is handed to. pending is null
    // again when an iteration has passed, since the inner loop ends on nothing else.
    Poco::SharedPtr<Collaborators> parts(new Collaborators);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ASGArrayListLogic list(1, 1, nullptr);
        list.setDelegate(parts.get());
        list.setChangeNotifier(parts);
        list.setFactory(parts);
        list.reloadData();
        while (!parts->pending.isNull()) {
            IZRBGetArray::Ptr request = parts->pending;
            // Cleared before the answer is delivered, because statusArray can park the next
            // request during its call. Clearing it afterwards would throw that request away and
            // end the load early.
            parts->pending = nullptr;
            // Requests are expected to start at multiples of 20: start 40 picks answers[2].
            Poco::SharedPtr<Answer> answer = answers[request->getArrayHeader()->getStartElement() / chunk];
            // Copies the id of the request at hand, so the answer matches it although the object
            // was built beforehand.
            answer->setTransactionId(request->getTransactionId());
            list.statusArray(answer);
        }
        // The right size alone is not enough: the list must also have left its loading state by
        // the time no request is pending.
        if (list.size() != n || list.isLoading()) {
            state.SkipWithError("load lost elements");
            break;
        }
        benchmark::DoNotOptimize(list);
    }
    latencies.report(state);
}
BENCHMARK(asg_load)->Arg(1000)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);

// Equal values give -1; different values give 0 and set recordAddress to 0 as well. The casts need
// both elements to be Record objects, which holds for what fsg_delta puts in.
struct ValueComparator : IFsgArrayListElementComparator {
    int compare(const ZRBArrayElement::Ptr& a, const ZRBArrayElement::Ptr& b, int& recordAddress) override
    {
        if (static_cast<const Record*>(a.get())->value() == static_cast<const Record*>(b.get())->value()) {
            return -1;
        }
        recordAddress = 0;
        return 0;
    }
};

constexpr int entries = 10000;

// Negation makes a value that no other entry has: 100 becomes -100 and 5000 becomes -5000, the two
// changed entries.
int valueAfter(int i)
{
    return (i == 100 || i == 5000) ? -i : i;
}

void fsg_delta(benchmark::State& state)
{
    ValueComparator comparator;
    std::vector<std::string> keys;
    // One key more than there are entries at the start: k10000 is kept for the entry that gets
    // added.
    for (int i = 0; i <= entries; ++i) {
        keys.push_back("k" + std::to_string(i));
    }
    FsgArrayListComplete list(IFsgArrayListIdGenerator::Ptr(new FsgArrayListGenericIdGenerator(65535, 1)));
    for (int i = 0; i < entries; ++i) {
        list.putElement(keys[i], new Record(0, i));
    }
    nx::bench::Latencies latencies(state);
    // True while the list holds the starting content, so the coming rebuild makes the altered one;
    // false for the way back.
    bool before = true;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Alternate between the two contents so that each rebuild has the
        // same four changes.
        FsgArrayDeltaContext::Ptr context = list.createNewDeltaContext(&comparator);
        for (int i = 0; i < entries; ++i) {
            if (before && i == 7000) {
                continue;
            }
            list.putElement(keys[i], new Record(0, before ? valueAfter(i) : i));
        }
        if (before) {
            list.putElement(keys[entries], new Record(0, entries));
        }
        list.computeFinalDeltaContext(context, 5);
        // Two changed, one removed and one added make 4 in both directions. On the way back k7000
        // is the added one and k10000 the removed one.
        const size_t found = context->getAddedElements()->size() + context->getRemovedElements()->size() +
                             context->getChangedElements()->size();
        if (found != 4) {
            state.SkipWithError("delta not found");
            break;
        }
        before = !before;
    }
    latencies.report(state);
}
BENCHMARK(fsg_delta)->Unit(benchmark::kMillisecond);

void map_delta(benchmark::State& state)
{
    std::vector<std::string> keys;
    for (int i = 0; i <= entries; ++i) {
        keys.push_back("k" + std::to_string(i));
    }
    // Kept across iterations, so a key that returns gets its former id: k7000 is 7001 each time it
    // is present.
    std::unordered_map<std::string, int> ids;
    std::vector<std::pair<int, int>> previous;
    for (int i = 0; i < entries; ++i) {
        ids.emplace(keys[i], i + 1);
        previous.emplace_back(i + 1, i);
    }
    nx::bench::Latencies latencies(state);
    bool before = true;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::vector<std::pair<int, int>> current;
        std::unordered_map<int, int> currentValue;
        for (int i = 0; i < entries; ++i) {
            if (before && i == 7000) {
                continue;
            }
            // For a known key emplace changes nothing and returns the existing id. A new key gets
            // the next number: with 10000 keys known, k10000 becomes 10001.
            const int id = ids.emplace(keys[i], static_cast<int>(ids.size()) + 1).first->second;
            current.emplace_back(id, before ? valueAfter(i) : i);
            currentValue.emplace(id, current.back().second);
        }
        if (before) {
            const int id = ids.emplace(keys[entries], static_cast<int>(ids.size()) + 1).first->second;
            current.emplace_back(id, entries);
            currentValue.emplace(id, entries);
        }
        // Built anew in each iteration, so the cost of indexing the old content counts as part of
        // the diff.
        std::unordered_map<int, int> previousValue;
        for (const auto& [id, value] : previous) {
            previousValue.emplace(id, value);
        }
        size_t found = 0;
        for (const auto& [id, value] : previous) {
            const auto it = currentValue.find(id);
            // Adds one for an entry that is gone or has another value. The second loop adds those
            // that are new, so no entry is counted twice.
            found += it == currentValue.end() || it->second != value;
        }
        for (const auto& [id, value] : current) {
            found += previousValue.count(id) == 0;
        }
        if (found != 4) {
            state.SkipWithError("delta not found");
            break;
        }
        // The new content becomes the base of the next diff without a copy; the old one is freed
        // when the iteration ends.
        previous.swap(current);
        before = !before;
    }
    latencies.report(state);
}
BENCHMARK(map_delta)->Unit(benchmark::kMillisecond);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.3", [](const nx::bench::Ratio_reporter& reporter) {
        // Arg adds its value to the benchmark's name, as in list_load/1000, so these endings must
        // follow the Arg lists above. Both list forms are set against the same vector_load run.
        for (const char* n : {"/1000", "/10000", "/65535"}) {
            reporter.print_ratio(std::string("list_load") + n, std::string("vector_load") + n);
            reporter.print_ratio(std::string("asg_load") + n, std::string("vector_load") + n);
        }
        reporter.print_ratio("fsg_delta", "map_delta");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "ZRBL", "libsfw_arrayproto list benchmark", &run);
}
