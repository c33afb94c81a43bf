#ifndef SFW_ARRAYPROTO_FSGARRAYLISTCOMPLETE_H
#define SFW_ARRAYPROTO_FSGARRAYLISTCOMPLETE_H

// The whole list a function unit offers: records in transmission order, each
// with a position id that it keeps for as long as the owner puts the same
// entry id again, and the delta against the previous content after a rebuild.
// Entries are appended; removal closes the chain and renumbers the indexes
// behind. A freshly made id that an entry of the content still holds is
// skipped; when the generator has no free id left the entry is refused (0).

#include "sfw/arrayproto/FsgArrayList.h"

namespace Wexa {
namespace Zrb {

class FsgArrayListComplete : public IFsgArrayList {
public:
    using Ptr = Poco::SharedPtr<FsgArrayListComplete>;
    struct ListCompleteConstants {
        enum : int { INVALID_INDEX = -1, NOT_IN_HASH_MAP = 0 };
    };

    explicit FsgArrayListComplete(IFsgArrayListIdGenerator::Ptr idGenerator);
    FsgArrayListComplete(IFsgArrayListIdGenerator::Ptr idGenerator, Poco::SharedPtr<FsgPositionTable> positions,
                         Poco::SharedPtr<FsgEntryTable> entries);

    // An empty list on the same generator and entry ids.
    Ptr copy();

    int firstZRBPosID() override;
    int lastZRBPosID() override;
    int previousZrbPosID(int id) override;
    int nextZrbPosID(int id) override;
    int nextZrbPosID(int id, int offset) override;
    int getIndexOfZrbPosId(int id) override;
    int numberOfElementsInDirection(int id, bool backward, int numberOfElements) override;
    int getSize() override { return static_cast<int>(_zrbPosIDhashMap->size()); }
    IFsgArrayListIdGenerator::Ptr getIDGenerator() override { return _idGenerator; }
    ZRBArrayElement::Ptr getElement(int id) override;
    std::string getInternalUserId(int id);
    int getZrbPosID(const std::string& entryId) { return static_cast<int>(_entryIDHashMap->get(entryId)); }
    int numberOfMappedIDValues() { return static_cast<int>(_entryIDHashMap->size()); }

    // The position id given, 0 when the entry could not be added.
    int putElement(const std::string& entryId, ZRBArrayElement::Ptr record) override;
    // A new entry id may take over the position id of `alternativeEntryId`;
    // afterwards both lead to it.
    int putElement(const std::string& entryId, const std::string& alternativeEntryId,
                   ZRBArrayElement::Ptr record) override;
    void removeElement(int id);
    void removeElement(ZRBArrayListElement::Ptr entry);
    // Forgets the content, keeps the ids.
    void clearContent();
    // Forgets content and ids; the generator keeps its counter.
    void clear();

    IFsgArrayListIterator::Ptr getForwardIteratorStartingAt(int id) override;
    IFsgArrayListIterator::Ptr getBackwardIteratorStartingAt(int id) override;
    // Moves the content into a new context and empties the list for a rebuild.
    FsgArrayDeltaContext::Ptr createNewDeltaContext(IFsgArrayListElementComparator* comparator) override;
    // Fills the context's added, removed and changed lists (at most
    // maxNumberOfTrackingChanges + 1 entries together) and answers the record
    // address of the changes, 15 when the comparator set none.
    int computeFinalDeltaContext(const FsgArrayDeltaContext::Ptr& deltaContext, int maxNumberOfTrackingChanges) const;

private:
    int _putElement(const std::string& entryId, int zrbPosIDToUse, ZRBArrayElement::Ptr record);
    ZRBArrayListElement::Ptr entry(int id) const;

    IFsgArrayListIdGenerator::Ptr _idGenerator;
    Poco::SharedPtr<FsgPositionTable> _zrbPosIDhashMap;
    Poco::SharedPtr<FsgEntryTable> _entryIDHashMap;
    ZRBArrayListElement::Ptr _lastElement;
    ZRBArrayListElement::Ptr _firstElement;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
