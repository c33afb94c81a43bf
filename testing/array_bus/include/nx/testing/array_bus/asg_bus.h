#ifndef NX_TESTING_ARRAY_BUS_ASG_BUS_H
#define NX_TESTING_ARRAY_BUS_ASG_BUS_H

// An in-memory bus between a display unit (the list interface, with this
// bus as its delegate) and a function unit (the function side's whole list
// with its request data), both over the text records of the tests. Every
// message crosses as bytes written and read through the byte stream, so the
// two sides share no object. Frames wait in queues until pump() delivers
// them; a frame toward the display unit can be dropped on the way.

#include "sfw/arrayproto/ASGArrayListInterface.h"
#include "sfw/arrayproto/FsgArrayRequestData.h"

#include "nx/testing/array_bus/zrb_wire.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace zrb_test {

struct Rec {
    uint32_t pos;
    uint16_t id;
    std::string text;
    bool operator==(const Rec& other) const
    {
        return pos == other.pos && id == other.id && text == other.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Rec& rec)
{
    return out << "{" << rec.pos << ", " << rec.id << ", " << rec.text << "}";
}

inline Rec recordOf(const ZRBArrayElement::Ptr& element)
{
    auto* text = dynamic_cast<const TextElement*>(element.get());
    return text == nullptr ? Rec{element->getPos(), 0, "?"} : Rec{text->getPos(), text->id(), text->text()};
}

inline std::vector<Rec> recordsOf(IASGArrayList& list)
{
    std::vector<Rec> out;
    for (int i = 0; i < list.size(); ++i) {
        out.push_back(recordOf(list.get(i)));
    }
    return out;
}

// Key, id and text of each entry, in list order.
using Content = std::vector<std::tuple<std::string, uint16_t, std::string>>;

inline Content numberedContent(int n)
{
    Content content;
    for (int i = 0; i < n; ++i) {
        content.emplace_back("k" + std::to_string(i), static_cast<uint16_t>(i), "text " + std::to_string(i));
    }
    return content;
}

// The function unit: its whole list, the answers to get-array requests and
// the changed array of a rebuild.
class FunctionUnit {
public:
    explicit FunctionUnit(int maxTransfer)
        : m_maxTransfer(maxTransfer),
          list(new FsgArrayListComplete(IFsgArrayListIdGenerator::Ptr(new FsgArrayListGenericIdGenerator(65535, 1))))
    {
    }

    void fill(const Content& content)
    {
        for (const auto& [key, id, text] : content) {
            list->putElement(key, new TextElement(nullptr, 0, id, text));
        }
    }

    // The changed array that reports the new content; empty when nothing
    // changed.
    Bytes rebuild(const Content& content)
    {
        FsgArrayDeltaContext::Ptr context = list->createNewDeltaContext(&m_comparator);
        fill(content);
        Poco::SharedPtr<ChangedArray> changed(new ChangedArray(65535));
        if (!FsgArrayRequestData::computeChangeArrayData(changed, context, list, true)) {
            return {};
        }
        return encodeChanged(changed);
    }

    // The status array that answers a get-array request; empty for bytes
    // that are no request.
    Bytes answer(const Bytes& bytes)
    {
        IZRBGetArray::Ptr request = decodeGet(bytes);
        if (request.isNull()) {
            return {};
        }
        FsgArrayRequestData::Ptr range =
            FsgArrayRequestData::computeArrayRequestData(request->getArrayHeader(), list, m_maxTransfer);
        IZRBStatusArray::Ptr status(new StatusArray(65535));
        range->setStatusArrayHeaderDataAndFillRequestData(status, request, list);
        range->setTransmissionPosForArbitraryArray(status);
        return encodeStatus(status);
    }

    std::vector<Rec> content()
    {
        std::vector<Rec> out;
        for (IFsgArrayListIterator::Ptr it = list->getForwardIteratorStartingAt(list->firstZRBPosID()); it->hasNext();) {
            out.push_back(recordOf(it->next()));
        }
        return out;
    }

private:
    struct SameRecord : IFsgArrayListElementComparator {
        int compare(const ZRBArrayElement::Ptr& current, const ZRBArrayElement::Ptr& previous, int& recordAddress) override
        {
            const Rec now = recordOf(current);
            const Rec before = recordOf(previous);
            if (now.id == before.id && now.text == before.text) {
                return -1;
            }
            recordAddress = 3;
            return 3;
        }
    };

    int m_maxTransfer;
    SameRecord m_comparator;

public:
    FsgArrayListComplete::Ptr list;
};

// Hears the display unit's change reports and keeps the positions they
// describe: after any sequence of reports they must equal the copy's.
class ChangeRecorder : public IASGArrayListChangeNotifier {
public:
    void elementsInserted(IASGArrayList*, int index, const IZRBArrayDataList::Ptr& elementsArg) override
    {
        IZRBArrayDataList::Ptr elements = elementsArg;
        std::lock_guard lock(m_mutex);
        if (index < 0 || static_cast<size_t>(index) > m_mirror.size() || elements->size() == 0) {
            m_faults.push_back("inserted at " + std::to_string(index));
            return;
        }
        std::vector<uint32_t> positions;
        for (int i = 0; i < elements->size(); ++i) {
            positions.push_back(elements->get(i)->getPos());
        }
        m_mirror.insert(m_mirror.begin() + index, positions.begin(), positions.end());
        m_events.push_back("inserted " + std::to_string(index) + " " + std::to_string(elements->size()));
    }
    void elementsDeleted(IASGArrayList*, int index, const IZRBArrayDataList::Ptr& elementsArg) override
    {
        IZRBArrayDataList::Ptr elements = elementsArg;
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < elements->size(); ++i) {
            const auto it = std::find(m_mirror.begin(), m_mirror.end(), elements->get(i)->getPos());
            if (it == m_mirror.end()) {
                m_faults.push_back("deleted unknown " + std::to_string(elements->get(i)->getPos()));
            } else {
                m_mirror.erase(it);
            }
        }
        m_events.push_back("deleted " + std::to_string(index) + " " + std::to_string(elements->size()));
    }
    void elementsUpdated(IASGArrayList*, int index, const IZRBArrayDataList::Ptr& elementsArg) override
    {
        IZRBArrayDataList::Ptr elements = elementsArg;
        std::lock_guard lock(m_mutex);
        if (index < 0 || static_cast<size_t>(index) >= m_mirror.size() || elements->size() == 0 ||
            m_mirror[static_cast<size_t>(index)] != elements->get(0)->getPos()) {
            m_faults.push_back("updated at " + std::to_string(index));
        }
        m_events.push_back("updated " + std::to_string(index) + " " + std::to_string(elements->size()));
    }
    void ListEventOccured(IASGArrayList*, IASGArrayList::ASGArrayListEvent::Enum event) override
    {
        std::lock_guard lock(m_mutex);
        static const char* const names[] = {"CLEARED", "RELOADING", "RELOADING_FINISHED"};
        if (event == IASGArrayList::ASGArrayListEvent::CLEARED) {
            m_mirror.clear();
        }
        m_events.push_back(names[event]);
        m_changed.notify_all();
    }

    std::vector<uint32_t> mirror()
    {
        std::lock_guard lock(m_mutex);
        return m_mirror;
    }
    std::vector<std::string> faults()
    {
        std::lock_guard lock(m_mutex);
        return m_faults;
    }
    std::vector<std::string> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clearEvents()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout,
                                  [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_mirror;
    std::vector<std::string> m_faults;
    std::vector<std::string> m_events;
};

class TextFactory : public ASGArrayListInternalFactory {
public:
    IZRBGetArray::Ptr createGetArrayRequest(IASGArrayList*) override { return new GetArray; }
    IZRBSetGetArray::Ptr createSetGetArrayRequest(IASGArrayList*) override { return new SetGetArray; }
    ZRBArrayElement::Ptr createEmptyElement(IASGArrayList*, const ArrayHeader::Ptr& header) override
    {
        return new TextElement(header, 0, 0, "");
    }
};

class ArrayBus : public IASGArrayListDelegate {
public:
    static constexpr int ASG_ID = 3;
    static constexpr int LIST_ID = 0x12;

    enum class Kind { Get, SetGet, Status, Changed };
    struct Frame {
        Kind kind;
        Bytes bytes;
    };
    struct Sent {
        Kind kind;
        int transactionId;
        int start;
        int elements;
        bool shift;
        bool wide;
        bool positionTransmitted;
        int records;
        std::chrono::steady_clock::time_point at;
    };
    struct Timeout {
        int counter;
        bool giveUp;
        std::chrono::steady_clock::time_point at;
        std::thread::id thread;
    };

    explicit ArrayBus(int maxPerRequest = 20, const Wexa::Util::CallSync::Ptr& callSync = nullptr)
        : function(maxPerRequest), maxPerRequest(maxPerRequest), recorder(new ChangeRecorder),
          display(ASG_ID, LIST_ID, callSync)
    {
        display.setDelegate(this);
        display.setChangeNotifier(recorder);
        display.setFactory(new TextFactory);
    }

    // Delivers frames until both directions are quiet; false when they do
    // not settle within `limit` frames.
    bool pump(size_t limit = 100000)
    {
        for (size_t n = 0; n < limit; ++n) {
            Frame frame;
            {
                std::lock_guard lock(m_mutex);
                std::deque<Frame>& queue = !m_toFunction.empty() ? m_toFunction : m_toDisplay;
                if (queue.empty()) {
                    return true;
                }
                frame = std::move(queue.front());
                queue.pop_front();
            }
            deliver(frame);
        }
        return false;
    }

    // The function unit takes the new content and reports the change.
    void change(const Content& content)
    {
        Bytes bytes = function.rebuild(content);
        if (!bytes.empty()) {
            toDisplay({Kind::Changed, bytes});
        }
    }
    void toDisplay(Frame frame)
    {
        std::lock_guard lock(m_mutex);
        m_toDisplay.push_back(std::move(frame));
    }

    std::vector<Sent> sent()
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    std::vector<Timeout> timeouts()
    {
        std::lock_guard lock(m_mutex);
        return m_timeouts;
    }
    bool waitForTimeouts(size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_timeouts.size() >= n; });
    }
    void clearSent()
    {
        std::lock_guard lock(m_mutex);
        m_sent.clear();
    }

    void requestGetArray(IASGArrayList*, const IZRBGetArray::Ptr& requestArg) override
    {
        IZRBGetArray::Ptr request = requestArg;
        record(Kind::Get, request, 0);
        std::lock_guard lock(m_mutex);
        m_toFunction.push_back({Kind::Get, encodeGet(request)});
    }
    void requestSetGetArray(IASGArrayList*, const IZRBSetGetArray::Ptr& requestArg) override
    {
        IZRBSetGetArray::Ptr request = requestArg;
        record(Kind::SetGet, request, request->getArrayData()->size());
        std::lock_guard lock(m_mutex);
        m_toFunction.push_back({Kind::SetGet, encodeSetGet(request)});
    }
    void requestTimeout(IASGArrayList*, int counter, bool giveUp) override
    {
        std::lock_guard lock(m_mutex);
        m_timeouts.push_back({counter, giveUp, std::chrono::steady_clock::now(), std::this_thread::get_id()});
        m_changed.notify_all();
    }
    int getMaxRequestableElements(IASGArrayList*, int) override { return maxPerRequest; }
    int getDefaultRecordAddress(IASGArrayList*) override { return 0; }
    bool continueLoading(IASGArrayList*) override
    {
        if (throwInContinueLoading) {
            throw std::runtime_error("not a Poco exception");
        }
        return keepLoading;
    }

    FunctionUnit function;
    int maxPerRequest;
    bool keepLoading = true;
    bool throwInContinueLoading = false;
    // Answers toward the display unit; the function unit's by default.
    std::function<Bytes(const Bytes&)> answerer;
    // True: the answer is lost on the way.
    std::function<bool(const Bytes&)> dropAnswer;
    size_t undecodable = 0;
    Poco::SharedPtr<ChangeRecorder> recorder;

private:
    void record(Kind kind, const IZRBGetArray::Ptr& requestArg, int records)
    {
        IZRBGetArray::Ptr request = requestArg;
        ArrayHeader::Ptr header = request->getArrayHeader();
        std::lock_guard lock(m_mutex);
        m_sent.push_back({kind, request->getTransactionId(), header->getStartElement(), header->getElements(),
                          header->isShift(), header->isIndexSize16BitForStartElements(),
                          header->isArrayPositionIsTransmitted(), records, std::chrono::steady_clock::now()});
    }

    void deliver(const Frame& frame)
    {
        switch (frame.kind) {
        case Kind::Get: {
            Bytes answer = answerer ? answerer(frame.bytes) : function.answer(frame.bytes);
            if (!answer.empty() && !(dropAnswer && dropAnswer(answer))) {
                toDisplay({Kind::Status, answer});
            }
            break;
        }
        case Kind::SetGet:
            break;  // the function unit of these tests takes no edits
        case Kind::Status: {
            IZRBStatusArray::Ptr status = decodeStatus(frame.bytes);
            if (status.isNull()) {
                ++undecodable;
            } else {
                display.statusArray(status);
            }
            break;
        }
        case Kind::Changed: {
            IZRBChangedArray::Ptr changed = decodeChanged(frame.bytes);
            if (changed.isNull()) {
                ++undecodable;
            } else {
                display.changedArray(changed);
            }
            break;
        }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Frame> m_toFunction;
    std::deque<Frame> m_toDisplay;
    std::vector<Sent> m_sent;
    std::vector<Timeout> m_timeouts;

public:
    // Last: it goes first, while the bus it calls still stands.
    ASGArrayListInterface display;
};

}  // namespace zrb_test

#endif
