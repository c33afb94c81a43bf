#ifndef SFW_ARRAYPROTO_ASGARRAYLISTDATA_H
#define SFW_ARRAYPROTO_ASGARRAYLISTDATA_H

// The display side's copy of a ZRB list: shared element pointers in list
// order. Elements are found by index (place in this copy, from 0) or by
// position id (the function unit's number, `getPos`; 0 is no element and, as
// a predecessor, the front of the list).
//
// The list reads an element's position id when the element enters it and
// keeps the ids beside the elements, counted per id: an absent position is
// answered without a search, a present one is searched in the kept ids
// (from the end when one element holds it, where a load goes on). Change an
// element's position id only while it is in no list (or replace it).

#include "sfw/arrayproto/ZRBArrayData.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Wexa {
namespace Zrb {

class ASGArrayListData : public IZRBArrayDataList {
public:
    using Ptr = Poco::SharedPtr<ASGArrayListData>;

    static constexpr int INDEX_NOT_FOUND = -1;

    // What getFirst and getLast answer on an empty list: position 0, no
    // header, writes and reads nothing.
    class EmptyZrbArrayElement : public ZRBArrayElement {
    public:
        EmptyZrbArrayElement() : ZRBArrayElement(nullptr, 0) {}
        void setPos(uint32_t) override {}
        uint32_t getPos() const override { return 0; }
        void setArrayHeader(ArrayHeader::Ptr) override {}
        ArrayHeader::Ptr getArrayHeader() const override { return nullptr; }
        uint8_t deserializeFromStream(Tools::cByteStream&) override { return STREAM_OK; }
        uint8_t serializeToStream(Tools::cByteStream&) override { return STREAM_OK; }
        uint32_t getBufferLength() override { return 0; }
        bool merge(ZRBArrayElement::Ptr) override { return true; }
        uint16_t compareToRecordAddress(const ZRBArrayElement::Ptr& other) override;
    };
    static ZRBArrayElement::Ptr EMPTY_ELEMENT();

    ASGArrayListData() = default;
    // Throws Poco::NullPointerException for a null list.
    explicit ASGArrayListData(const IZRBArrayDataList::Ptr& other);
    explicit ASGArrayListData(ArrayElementsType elements);
    ~ASGArrayListData() override = default;

    int size() override { return static_cast<int>(_arrayElements.size()); }
    ZRBArrayElement::Ptr get(int index) override;
    // The elements from `index` up to `index + count`, cut to the list.
    IZRBArrayDataList::Ptr getElements(int index, int count) override;
    ZRBArrayElement::Ptr getFirst() override;
    ZRBArrayElement::Ptr getLast() override;
    ArrayElementsType::const_iterator getIterator() override { return _arrayElements.cbegin(); }
    ArrayElementsType::const_iterator getIteratorEnd() override { return _arrayElements.cend(); }
    bool addToList(ArrayElementsType& list) override;
    bool addToList(int index, ArrayElementsType& list) override;

    int indexOf(int pos);
    int indexOf(const ZRBArrayElement::Ptr& element);
    bool contains(int pos) { return indexOf(pos) != INDEX_NOT_FOUND; }
    IZRBArrayDataList::Ptr toArrayDataList();

    // An element whose position id is present already is not added; the
    // answer is then the index of the present one.
    int add(ZRBArrayElement::Ptr element);
    // Before place `index` (cut to 0..size).
    int add(int index, ZRBArrayElement::Ptr element);
    // Up to `count` elements of the list behind the element with position id
    // `pos` (0: at the front); answers the insertion index, or
    // INDEX_NOT_FOUND when `pos` is not present.
    int insertAfter(int pos, const IZRBArrayDataList::Ptr& arrayDataList, int count);
    // Immediately before the element with position id `pos`.
    int insertBefore(int pos, ZRBArrayElement::Ptr element);

    bool replace(ZRBArrayElement::Ptr element);
    void reset(IZRBArrayDataList::Ptr arrayDataList);

    void clearAll();
    // Indexes outside the list remove nothing; ranges are cut to the list.
    void deleteElement(int index);
    void deleteElements(int index, int count);
    bool deleteElementPos(int pos);
    void deleteElementPositions(const IZRBArrayDataList::Ptr& dataList);

private:
    void insertAt(size_t at, const ZRBArrayElement::Ptr& element);
    void insertAll(size_t at, ArrayElementsType::const_iterator first, ArrayElementsType::const_iterator last);
    void eraseRange(size_t from, size_t to);
    void forget(size_t at);
    void remember(size_t at);

    ArrayElementsType _arrayElements;
    // The position id of each element as it entered, and how many elements
    // hold each id; null elements are counted apart.
    std::vector<uint32_t> m_positions;
    std::unordered_map<uint32_t, uint32_t> m_positionCount;
    size_t m_nullCount = 0;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
