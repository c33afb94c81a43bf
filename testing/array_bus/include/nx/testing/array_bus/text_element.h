#ifndef NX_TESTING_ARRAY_BUS_TEXT_ELEMENT_H
#define NX_TESTING_ARRAY_BUS_TEXT_ELEMENT_H

// A concrete record for the tests: the base's header and position, then a
// 16-bit id and a string.

#include "sfw/arrayproto/ByteStream.h"
#include "sfw/arrayproto/ZRBArrayElement.h"
#include "sfw/arrayproto/ZrbString.h"

#include <string>

namespace zrb_test {

class TextElement : public Wexa::Zrb::ZRBArrayElement {
public:
    TextElement(Wexa::Zrb::ArrayHeader::Ptr header, uint32_t pos, uint16_t id, const std::string& text)
        : ZRBArrayElement(header, pos), m_id(id)
    {
        m_text.setDataAndLength(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(text.size()));
    }

    uint8_t serializeToStream(Wexa::Zrb::Tools::cByteStream& stream) override
    {
        uint8_t code = ZRBArrayElement::serializeToStream(stream);
        code |= stream.storeUnsignedWord(m_id);
        code |= stream.storeString(m_text);
        return code;
    }
    uint8_t deserializeFromStream(Wexa::Zrb::Tools::cByteStream& stream) override
    {
        uint8_t code = ZRBArrayElement::deserializeFromStream(stream);
        code |= stream.getUnsignedWord(m_id);
        code |= stream.getString(m_text, 0x7FFF);
        return code;
    }
    uint32_t getBufferLength() override
    {
        return ZRBArrayElement::getBufferLength() + 2 + Wexa::Zrb::ZrbString::getBytesForLen(m_text.getDataLength()) +
               m_text.getDataLength();
    }
    bool merge(Wexa::Zrb::ZRBArrayElement::Ptr other) override
    {
        auto* from = dynamic_cast<const TextElement*>(other.get());
        if (from == nullptr) {
            return false;
        }
        m_id = from->m_id;
        m_text = from->m_text;
        return true;
    }
    uint16_t compareToRecordAddress(const Wexa::Zrb::ZRBArrayElement::Ptr& other) override
    {
        auto* that = dynamic_cast<const TextElement*>(other.get());
        return that != nullptr && that->m_id == m_id && that->text() == text() ? RECORD_ADDRESS_EQUAL
                                                                                : RECORD_ADDRESS_NOT_EQUAL;
    }

    uint16_t id() const { return m_id; }
    std::string text() const
    {
        if (m_text.getDataLength() == 0) {
            return std::string();
        }
        return std::string(reinterpret_cast<const char*>(m_text.getData()), m_text.getDataLength());
    }

private:
    uint16_t m_id;
    Wexa::Zrb::ZrbString m_text;
};

}  // namespace zrb_test

#endif
