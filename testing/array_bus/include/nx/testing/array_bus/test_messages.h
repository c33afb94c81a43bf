#ifndef NX_TESTING_ARRAY_BUS_TEST_MESSAGES_H
#define NX_TESTING_ARRAY_BUS_TEST_MESSAGES_H

// Array messages over the text records of the tests. On the wire: the
// header, the ids where the message has them, then the records.

#include "sfw/arrayproto/ZRBArrayMessages.h"

#include "nx/testing/array_bus/text_element.h"

namespace zrb_test {

using namespace Wexa::Zrb;

template <typename Base>
class MessageBase : public Base {
public:
    void setArrayHeader(ArrayHeader::Ptr header) override { m_header = header; }
    ArrayHeader::Ptr getArrayHeader() override { return m_header; }
    uint8_t deserializeFromStream(Tools::cByteStream& stream) override { return m_header->deserializeFromStream(stream); }
    uint8_t serializeToStream(Tools::cByteStream& stream) override { return m_header->serializeToStream(stream); }
    uint32_t getBufferLength() override { return m_header->getBufferLength(); }

protected:
    ArrayHeader::Ptr m_header{new ArrayHeader};
};

class GetArray : public MessageBase<IZRBGetArray> {
public:
    uint8_t getAsgId() override { return m_asg; }
    void setAsgId(uint8_t v) override { m_asg = v; }
    uint8_t getTransactionId() override { return m_ta; }
    void setTransactionId(uint8_t v) override { m_ta = v; }

private:
    uint8_t m_asg = 0;
    uint8_t m_ta = 0;
};

class SetGetArray : public MessageBase<IZRBSetGetArray> {
public:
    explicit SetGetArray(int maxElements = 1000) : m_data(new ZRBArrayData(maxElements)) {}
    uint8_t getAsgId() override { return m_asg; }
    void setAsgId(uint8_t v) override { m_asg = v; }
    uint8_t getTransactionId() override { return m_ta; }
    void setTransactionId(uint8_t v) override { m_ta = v; }
    ZRBArrayData::Ptr getArrayData() override { return m_data; }
    void setArrayData(ZRBArrayData::Ptr data) override { m_data = data; }
    ZRBArrayElement::Ptr createArrayElement() override { return new TextElement(m_header, 0, 0, ""); }

private:
    uint8_t m_asg = 0;
    uint8_t m_ta = 0;
    ZRBArrayData::Ptr m_data;
};

class StatusArray : public MessageBase<IZRBStatusArray> {
public:
    explicit StatusArray(int maxElements = 1000) : m_data(new ZRBArrayData(maxElements)) {}
    uint8_t getAsgId() override { return m_asg; }
    void setAsgId(uint8_t v) override { m_asg = v; }
    bool isBroadcast() override { return m_broadcast; }
    void setBroadcast(bool v) override { m_broadcast = v; }
    uint8_t getTransactionId() override { return m_ta; }
    void setTransactionId(uint8_t v) override { m_ta = v; }
    int getNumberOfElements() override { return m_count; }
    void setNumberOfElements(int v) override { m_count = v; }
    ZRBArrayData::Ptr getArrayData() override { return m_data; }
    void setArrayData(ZRBArrayData::Ptr data) override { m_data = data; }
    ZRBArrayElement::Ptr createArrayElement() override { return new TextElement(m_header, 0, 0, ""); }

private:
    uint8_t m_asg = 0;
    uint8_t m_ta = 0;
    bool m_broadcast = false;
    int m_count = 0;
    ZRBArrayData::Ptr m_data;
};

class ChangedArray : public MessageBase<IZRBChangedArray> {
public:
    explicit ChangedArray(int maxElements = 1000) : m_data(new ZRBArrayData(maxElements)) {}
    void setArrayData(ZRBArrayData::Ptr data) override { m_data = data; }
    ZRBArrayData::Ptr getArrayData() override { return m_data; }
    ZRBArrayElement::Ptr createArrayElement() override { return new TextElement(m_header, 0, 0, ""); }

private:
    ZRBArrayData::Ptr m_data;
};

}  // namespace zrb_test

#endif
