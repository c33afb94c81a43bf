#ifndef SFW_ARRAYPROTO_FSGARRAYREQUESTDATA_H
#define SFW_ARRAYPROTO_FSGARRAYREQUESTDATA_H

// What a function unit answers to a request for a range of its list, and how
// it describes a change of the list. An index range counts indexes of an
// array the caller holds (end exclusive, -1 allowed going backward); a
// position range starts at a position id of the list and counts entries.
// Ranges are clamped to the list, never refused.

#include "sfw/arrayproto/FsgArrayListComplete.h"
#include "sfw/arrayproto/ZRBArrayMessages.h"

namespace Wexa {
namespace Zrb {

class FsgArrayRequestData {
public:
    using Ptr = Poco::SharedPtr<FsgArrayRequestData>;

    // A direction other than +1 or -1 throws Poco::AssertionViolationException.
    FsgArrayRequestData(int startOfList, int endOfList, unsigned int elements, int directionIncrement);
    FsgArrayRequestData(int startOfList, int endOfList, int directionIncrement);

    int getStartOfList() const { return _start; }
    int getEndOfList() const { return _end; }
    int getDirectionIncrement() const { return _direction_increment; }
    int getNumberOfElements() const { return static_cast<int>(_elements); }
    bool isValid() const;

    static Ptr computeArrayRequestData(const ArrayHeader::Ptr& header, int numberOfEntries, int recomputedStartOfList,
                                       int maximumTransferableElements);
    static Ptr computeArrayRequestData(const ArrayHeader::Ptr& header, const IFsgArrayList::Ptr& list,
                                       int maximumTransferableElements);

    void fillRequestData(const IZRBStatusArray::Ptr& to, const IZRBChangedArray::Ptr& from) const;
    // `from` holds the list from index `offset` on.
    void fillRequestData(const IZRBStatusArray::Ptr& to, const IZRBChangedArray::Ptr& from, int offset) const;
    void fillRequestData(const IZRBStatusArray::Ptr& statusArray, const IFsgArrayList::Ptr& list) const;
    void setStatusArrayHeaderData(const IZRBStatusArray::Ptr& statusArray, const IZRBGetArray::Ptr& request,
                                  const IFsgArrayList::Ptr& fullList) const;
    void setStatusArrayHeaderDataAndFillRequestData(const IZRBStatusArray::Ptr& statusArray,
                                                    const IZRBGetArray::Ptr& request,
                                                    const IFsgArrayList::Ptr& fullList) const;
    void setTransmissionPosForConsecutiveArray(const IZrbArray::Ptr& array) const;
    void setTransmissionPosForArbitraryArray(const IZrbArray::Ptr& array) const;
    void setTransmissionPosForConsecutiveArrayInterpretedAsArbitrary(const IZrbArray::Ptr& array) const;

    // Fills the changed array from the list's delta (at most 5 tracked
    // changes): a deleted, inserted or changed block, or a full-range update
    // for anything else. False when nothing changed.
    static bool computeChangeArrayData(const IZRBChangedArray::Ptr& changedArray,
                                       const FsgArrayDeltaContext::Ptr& deltaContext,
                                       const FsgArrayListComplete::Ptr& arrayList, bool isMaxIndexSize16Bits);

private:
    void copyIndexRange(const IZRBStatusArray::Ptr& to, const IZRBChangedArray::Ptr& from, int offset) const;

    const int _start;
    const int _end;
    const int _direction_increment;
    const unsigned int _elements;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
