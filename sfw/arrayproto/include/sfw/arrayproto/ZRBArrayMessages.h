#ifndef SFW_ARRAYPROTO_ZRBARRAYMESSAGES_H
#define SFW_ARRAYPROTO_ZRBARRAYMESSAGES_H

// The ZRB array messages as both roles see them: get-array and set-get-array
// requests, status arrays (answers and broadcasts) and changed arrays. The
// owners of lists implement them with their record types and serialisation;
// the header and data are the types of the array wire format.

#include "sfw/arrayproto/ZRBArrayData.h"

#include <cstdint>

namespace Wexa {
namespace Zrb {

class IZrbArray : public IZrbEntity {
public:
    using Ptr = Poco::SharedPtr<IZrbArray>;
    virtual void setArrayHeader(ArrayHeader::Ptr header) = 0;
    virtual ArrayHeader::Ptr getArrayHeader() = 0;
};

class IZRBGetArray : public IZrbArray {
public:
    using Ptr = Poco::SharedPtr<IZRBGetArray>;
    virtual uint8_t getAsgId() = 0;
    virtual void setAsgId(uint8_t asgId) = 0;
    virtual uint8_t getTransactionId() = 0;
    virtual void setTransactionId(uint8_t transactionId) = 0;
};

class IZRBSetGetArray : public IZRBGetArray {
public:
    using Ptr = Poco::SharedPtr<IZRBSetGetArray>;
    virtual ZRBArrayData::Ptr getArrayData() = 0;
    virtual void setArrayData(ZRBArrayData::Ptr data) = 0;
    virtual ZRBArrayElement::Ptr createArrayElement() = 0;
};

class IZRBStatusArray : public IZrbArray {
public:
    using Ptr = Poco::SharedPtr<IZRBStatusArray>;
    virtual uint8_t getAsgId() = 0;
    virtual void setAsgId(uint8_t asgId) = 0;
    virtual bool isBroadcast() = 0;
    virtual void setBroadcast(bool broadcast) = 0;
    virtual uint8_t getTransactionId() = 0;
    virtual void setTransactionId(uint8_t transactionId) = 0;
    // The size of the whole list in the function unit.
    virtual int getNumberOfElements() = 0;
    virtual void setNumberOfElements(int numberOfElements) = 0;
    virtual ZRBArrayData::Ptr getArrayData() = 0;
    virtual void setArrayData(ZRBArrayData::Ptr data) = 0;
    virtual ZRBArrayElement::Ptr createArrayElement() = 0;
};

class IZRBChangedArray : public IZrbArray {
public:
    using Ptr = Poco::SharedPtr<IZRBChangedArray>;
    virtual void setArrayData(ZRBArrayData::Ptr data) = 0;
    virtual ZRBArrayData::Ptr getArrayData() = 0;
    virtual ZRBArrayElement::Ptr createArrayElement() = 0;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
