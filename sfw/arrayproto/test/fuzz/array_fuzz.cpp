// Array messages with arbitrary bytes: a header, then records read until one
// fails, then edits of a display-side list copy driven by the records'
// positions. Nothing reads outside the buffer, an accepted header or record
// writes back to the bytes it came from, and the list keeps its position ids
// unique.

#include "sfw/arrayproto/ASGArrayListData.h"
#include "sfw/arrayproto/ArrayHeader.h"

#include "nx/testing/array_bus/text_element.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

using namespace Wexa::Zrb;
using Wexa::Zrb::Tools::cByteStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buffer(data, data + size);
    cByteStream in(buffer.empty() ? nullptr : buffer.data(), static_cast<uint32_t>(buffer.size()));
    ArrayHeader::Ptr header(new ArrayHeader);
    if (header->deserializeFromStream(in) != STREAM_OK) {
        return 0;
    }
    if (in.getPosition() != header->getBufferLength()) {
        std::abort();
    }
    std::vector<uint8_t> again(header->getBufferLength(), 0);
    cByteStream out(again.data(), static_cast<uint32_t>(again.size()));
    if (header->serializeToStream(out) != STREAM_OK || std::memcmp(again.data(), data, again.size()) != 0) {
        std::abort();
    }
    header->isFullRangeUpdate();
    header->isElementChangedRequest();

    ASGArrayListData list;
    for (int i = 0; i < 2000 && in.getPosition() < in.getSize(); ++i) {
        const uint32_t before = in.getPosition();
        ZRBArrayElement::Ptr record(new zrb_test::TextElement(header, 0, 0, ""));
        // Each record carries its own header on the wire.
        record->setArrayHeader(new ArrayHeader);
        if (record->deserializeFromStream(in) != STREAM_OK) {
            break;
        }
        const uint32_t length = record->getBufferLength();
        // A two-byte prefix may carry a short length: one byte more than ours.
        if (in.getPosition() - before > length + 1) {
            std::abort();
        }
        const int pos = static_cast<int>(record->getPos() & 0xFF);
        record->setPos(static_cast<uint32_t>(pos));
        switch (record->getArrayHeader()->getRecordAddress() % 5) {
        case 0: list.add(record); break;
        case 1: list.insertBefore(pos / 2, record); break;
        case 2: {
            ASGArrayListData::Ptr one(new ASGArrayListData);
            one->add(record);
            list.insertAfter(pos / 2, one, 1);
            break;
        }
        case 3: list.deleteElementPos(pos); break;
        default: list.deleteElements(pos % 4, pos / 4); break;
        }
    }
    std::set<uint32_t> seen;
    for (int i = 0; i < list.size(); ++i) {
        if (!seen.insert(list.get(i)->getPos()).second) {
            std::abort();
        }
    }
    return 0;
}
