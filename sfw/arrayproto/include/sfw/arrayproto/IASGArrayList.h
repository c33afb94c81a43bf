#ifndef SFW_ARRAYPROTO_IASGARRAYLIST_H
#define SFW_ARRAYPROTO_IASGARRAYLIST_H

// A display unit's mirror of a list that a function unit holds, and the three
// collaborators its owner supplies: the delegate that carries requests to the
// function unit and answers configuration questions, the notifier that hears
// of every change of the mirrored copy, and the factory of request messages
// and empty elements. All of them are called on the list's one thread.

#include "sfw/arrayproto/ZRBArrayMessages.h"

#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Zrb {

class IASGArrayListDelegate;
class IASGArrayListChangeNotifier;
class ASGArrayListInternalFactory;

class IASGArrayList {
public:
    using Ptr = Poco::SharedPtr<IASGArrayList>;

    struct ASGArrayListEvent {
        enum Enum { CLEARED = 0, RELOADING = 1, RELOADING_FINISHED = 2 };
    };

    virtual ~IASGArrayList() = default;

    // What the function unit sends.
    virtual void changedArray(const IZRBChangedArray::Ptr& changedArray) = 0;
    virtual void statusArray(const IZRBStatusArray::Ptr& statusArray) = 0;
    virtual void error(int errorCode) = 0;

    // What the owner asks the function unit to do; `index` is not used.
    virtual void insertArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress, int index) = 0;
    virtual void deleteArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress) = 0;
    virtual void modifyArrayElement(ZRBArrayElement::Ptr arrayElement, int recordAddress) = 0;
    virtual void reloadData() = 0;
    virtual void refreshElements(const ZRBArrayElement::Ptr& element, int count, int recordAddress) = 0;
    virtual void stopFetchingData() = 0;
    virtual void clearList() = 0;

    virtual bool isLoading() = 0;
    virtual bool isLoadingError() = 0;
    virtual bool isModifyRequestPending() = 0;
    virtual int getListId() = 0;
    virtual int getAsgId() = 0;
    // Elements of the local copy.
    virtual int size() = 0;
    // Elements the function unit reports for the whole list.
    virtual int getZrbArrayListSize() = 0;
    virtual int getHighLevelRetryType() = 0;
    virtual ZRBArrayElement::Ptr get(int index) = 0;
    virtual IZRBArrayDataList::Ptr getElements(int index, int count) = 0;
    virtual IZRBArrayDataList::Ptr getAllElements() = 0;
    virtual IASGArrayListDelegate* getDelegate() = 0;
    virtual Poco::SharedPtr<IASGArrayListChangeNotifier> getChangeNotifier() = 0;
    virtual Poco::SharedPtr<ASGArrayListInternalFactory> getFactory() = 0;
};

class IASGArrayListDelegate {
public:
    virtual ~IASGArrayListDelegate() = default;
    virtual void requestGetArray(IASGArrayList* list, const IZRBGetArray::Ptr& request) = 0;
    virtual void requestSetGetArray(IASGArrayList* list, const IZRBSetGetArray::Ptr& request) = 0;
    // A retry timer ran out: `counter` is how often the request has been
    // sent so far; with `giveUp` the request is dropped and the list cleared.
    virtual void requestTimeout(IASGArrayList* list, int counter, bool giveUp) = 0;
    virtual int getMaxRequestableElements(IASGArrayList* list, int recordAddress) = 0;
    virtual int getDefaultRecordAddress(IASGArrayList* list) = 0;
    virtual bool continueLoading(IASGArrayList* list) = 0;
};

class IASGArrayListChangeNotifier {
public:
    using Ptr = Poco::SharedPtr<IASGArrayListChangeNotifier>;
    virtual ~IASGArrayListChangeNotifier() = default;
    // `index`: the list index of the first affected element.
    virtual void elementsInserted(IASGArrayList* list, int index, const IZRBArrayDataList::Ptr& elements) = 0;
    virtual void elementsDeleted(IASGArrayList* list, int index, const IZRBArrayDataList::Ptr& elements) = 0;
    virtual void elementsUpdated(IASGArrayList* list, int index, const IZRBArrayDataList::Ptr& elements) = 0;
    virtual void ListEventOccured(IASGArrayList* list, IASGArrayList::ASGArrayListEvent::Enum event) = 0;
};

class ASGArrayListInternalFactory {
public:
    using Ptr = Poco::SharedPtr<ASGArrayListInternalFactory>;
    virtual ~ASGArrayListInternalFactory() = default;
    virtual IZRBGetArray::Ptr createGetArrayRequest(IASGArrayList* list) = 0;
    // Its array data is an empty ZRBArrayData.
    virtual IZRBSetGetArray::Ptr createSetGetArrayRequest(IASGArrayList* list) = 0;
    // An element of the list's kind that carries no data: the form in which
    // the function unit marks deleted elements.
    virtual ZRBArrayElement::Ptr createEmptyElement(IASGArrayList* list, const ArrayHeader::Ptr& header) = 0;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
