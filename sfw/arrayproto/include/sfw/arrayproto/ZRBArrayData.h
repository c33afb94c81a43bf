#ifndef SFW_ARRAYPROTO_ZRBARRAYDATA_H
#define SFW_ARRAYPROTO_ZRBARRAYDATA_H

// Ordered lists of array elements: the interface both roles hand around, and
// the bounded list that array messages carry. Lists share element pointers,
// never copy elements.

#include "sfw/arrayproto/ZRBArrayElement.h"

#include <vector>

namespace Wexa {
namespace Zrb {

class IZRBArrayDataList {
public:
    using Ptr = Poco::SharedPtr<IZRBArrayDataList>;
    using ArrayElementsType = std::vector<ZRBArrayElement::Ptr>;

    virtual ~IZRBArrayDataList() = default;

    virtual int size() = 0;
    // Throws std::out_of_range outside the list.
    virtual ZRBArrayElement::Ptr get(int index) = 0;
    virtual IZRBArrayDataList::Ptr getElements(int index, int count) = 0;
    virtual ZRBArrayElement::Ptr getFirst() = 0;
    virtual ZRBArrayElement::Ptr getLast() = 0;
    virtual ArrayElementsType::const_iterator getIterator() = 0;
    virtual ArrayElementsType::const_iterator getIteratorEnd() = 0;
    virtual bool addToList(ArrayElementsType& list) = 0;
    virtual bool addToList(int index, ArrayElementsType& list) = 0;
};

class ZRBArrayData : public IZrbEntity, public IZRBArrayDataList {
public:
    using Ptr = Poco::SharedPtr<ZRBArrayData>;

    explicit ZRBArrayData(int maxElements);
    ZRBArrayData(const ArrayElementsType& elements, int maxElements);
    // Throws Poco::NullPointerException for a null list.
    explicit ZRBArrayData(const IZRBArrayDataList::Ptr& list);
    ~ZRBArrayData() override = default;

    // Array data cannot parse elements whose type it does not know: a reader
    // of array data overrides this; the base reads nothing and answers
    // STREAM_NOT_INITIALIZED.
    uint8_t deserializeFromStream(Tools::cByteStream& stream) override;
    // The elements in order, at most the header's element count when a header
    // is set; stops at the first failing element. A null element is a failure
    // (STREAM_NOT_INITIALIZED), not an exception.
    uint8_t serializeToStream(Tools::cByteStream& stream) override;
    // All elements, whatever the header's count.
    uint32_t getBufferLength() override;
    std::string toString() override;

    int size() override { return static_cast<int>(_elements.size()); }
    ZRBArrayElement::Ptr get(int index) override;
    // Up to `count` elements from `index`, cut to the list.
    IZRBArrayDataList::Ptr getElements(int index, int count) override;
    ZRBArrayElement::Ptr getLast() override;
    ZRBArrayElement::Ptr getFirst() override;
    ArrayElementsType::const_iterator getIterator() override { return _elements.cbegin(); }
    ArrayElementsType::const_iterator getIteratorEnd() override { return _elements.cend(); }
    bool addToList(ArrayElementsType& list) override;
    // `index` is cut to the bounds of `list`.
    bool addToList(int index, ArrayElementsType& list) override;

    bool add(ZRBArrayElement::Ptr element);
    bool replace(int location, ZRBArrayElement::Ptr element);
    void reset() { _elements.clear(); }
    int maxSize() const { return _maxElements; }
    void setHeader(ArrayHeader::Ptr header) { _header = header; }
    ArrayHeader::Ptr getHeader() const { return _header; }

private:
    int _maxElements;
    ArrayElementsType _elements;
    ArrayHeader::Ptr _header;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
