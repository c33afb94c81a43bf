#ifndef SFW_ARRAYPROTO_BYTESTREAM_H
#define SFW_ARRAYPROTO_BYTESTREAM_H

// The one reader and writer of ZRB payload buffers. Integers travel least
// significant byte first, floating-point values most significant byte first,
// half bytes high half first, strings behind a one- or two-byte length
// prefix. The stream never throws, never owns the buffer and never touches a
// byte outside it: every operation answers with a result code whose bits can
// be ORed over the steps of a composite value.

#include <cstdint>

namespace Wexa {
namespace Zrb {

class ZrbString;

enum : uint8_t {
    STREAM_OK = 0,
    STREAM_NOT_INITIALIZED = 1,
    STREAM_READ_PAST_END = 2,
    STREAM_WRITE_PAST_END = 4,
    STREAM_NIBBLE_PENDING = 8,
    STREAM_STRING_TOO_LONG = 16,
};

class iByteStream {
public:
    virtual ~iByteStream() = default;

    virtual bool isInitialized() const = 0;
    virtual uint8_t getLastError() const = 0;
    virtual uint32_t getPosition() const = 0;
    virtual uint32_t getSize() const = 0;

    virtual uint8_t getNibble(uint8_t& value) = 0;
    virtual uint8_t getUnsignedByte(uint8_t& value) = 0;
    virtual uint8_t getSignedByte(int8_t& value) = 0;
    virtual uint8_t getUnsignedWord(uint16_t& value) = 0;
    virtual uint8_t getUnsignedLong(uint32_t& value) = 0;
    virtual uint8_t* getBytePtr(uint32_t& size, bool skip) = 0;
    virtual uint8_t getFloat(float& value) = 0;
    virtual uint8_t getDouble(double& value) = 0;
    virtual uint8_t getString(ZrbString& value, uint16_t maxSize) = 0;
    virtual uint8_t getString(uint8_t*& value, uint16_t maxSize) = 0;
    virtual uint8_t get6Bytes(uint8_t* value) = 0;
    virtual uint8_t get8Bytes(uint8_t* value) = 0;
    virtual uint8_t getSignedWord(int16_t& value) = 0;
    virtual uint8_t getSignedLong(int32_t& value) = 0;

    virtual void setData(uint8_t* data, uint32_t size) = 0;

    virtual uint8_t storeNibble(uint8_t value) = 0;
    virtual uint8_t storeUnsignedByte(uint8_t value) = 0;
    virtual uint8_t storeSignedByte(int8_t value) = 0;
    virtual uint8_t storeUnsignedWord(uint16_t value) = 0;
    virtual uint8_t storeSignedWord(int16_t value) = 0;
    virtual uint8_t storeUnsignedLong(uint32_t value) = 0;
    virtual uint8_t storeSignedLong(int32_t value) = 0;
    virtual uint8_t storeBytePtr(const uint8_t* data, uint32_t size) = 0;
    virtual uint8_t store6Bytes(const uint8_t* data) = 0;
    virtual uint8_t store8Bytes(const uint8_t* data) = 0;
    virtual uint8_t storeFloat(float value) = 0;
    virtual uint8_t storeDouble(double value) = 0;
    virtual uint8_t storeString(const ZrbString& value) = 0;
    virtual uint8_t storeString(const uint8_t* data, uint16_t len, uint16_t maxLen) = 0;
};

namespace Tools {

// Final, so that calls through a cByteStream reference bind directly and the
// fixed-size operations below inline into the serialisers.
class cByteStream final : public iByteStream {
public:
    cByteStream() = default;
    cByteStream(uint8_t* data, uint32_t size);
    ~cByteStream() override = default;

    bool isInitialized() const override { return m_isInitialized; }
    uint8_t getLastError() const override { return m_lastError; }
    uint32_t getPosition() const override { return m_currentpos; }
    uint32_t getSize() const override { return m_size; }

    uint8_t getNibble(uint8_t& value) override;
    uint8_t getUnsignedByte(uint8_t& value) override
    {
        if (const uint8_t code = begin(1, STREAM_READ_PAST_END)) {
            return code;
        }
        value = m_data[m_currentpos++];
        return STREAM_OK;
    }
    uint8_t getSignedByte(int8_t& value) override;
    uint8_t getUnsignedWord(uint16_t& value) override
    {
        if (const uint8_t code = begin(2, STREAM_READ_PAST_END)) {
            return code;
        }
        value = static_cast<uint16_t>(m_data[m_currentpos] | (m_data[m_currentpos + 1] << 8));
        m_currentpos += 2;
        return STREAM_OK;
    }
    uint8_t getUnsignedLong(uint32_t& value) override;
    // A pointer into the buffer at the cursor, no copy; `size` is cut to the
    // bytes left. With `skip` the cursor stays.
    uint8_t* getBytePtr(uint32_t& size, bool skip) override;
    uint8_t getFloat(float& value) override;
    uint8_t getDouble(double& value) override;
    // `maxSize` counts the length prefix too.
    uint8_t getString(ZrbString& value, uint16_t maxSize) override;
    // A new array of length + 1 bytes (the last one 0) that the caller frees
    // with delete[]; null for an empty string.
    uint8_t getString(uint8_t*& value, uint16_t maxSize) override;
    uint8_t get6Bytes(uint8_t* value) override;
    uint8_t get8Bytes(uint8_t* value) override;
    uint8_t getSignedWord(int16_t& value) override;
    uint8_t getSignedLong(int32_t& value) override;

    void setData(uint8_t* data, uint32_t size) override;

    uint8_t storeNibble(uint8_t value) override;
    uint8_t storeUnsignedByte(uint8_t value) override
    {
        if (const uint8_t code = begin(1, STREAM_WRITE_PAST_END)) {
            return code;
        }
        m_data[m_currentpos++] = value;
        return STREAM_OK;
    }
    uint8_t storeSignedByte(int8_t value) override;
    uint8_t storeUnsignedWord(uint16_t value) override
    {
        if (const uint8_t code = begin(2, STREAM_WRITE_PAST_END)) {
            return code;
        }
        m_data[m_currentpos] = static_cast<uint8_t>(value);
        m_data[m_currentpos + 1] = static_cast<uint8_t>(value >> 8);
        m_currentpos += 2;
        return STREAM_OK;
    }
    uint8_t storeSignedWord(int16_t value) override;
    uint8_t storeUnsignedLong(uint32_t value) override;
    uint8_t storeSignedLong(int32_t value) override;
    uint8_t storeBytePtr(const uint8_t* data, uint32_t size) override;
    uint8_t store6Bytes(const uint8_t* data) override;
    uint8_t store8Bytes(const uint8_t* data) override;
    uint8_t storeFloat(float value) override;
    uint8_t storeDouble(double value) override;
    uint8_t storeString(const ZrbString& value) override;
    // `maxLen` counts the data only; lengths above 32767 do not fit the prefix
    // and are refused like those above `maxLen`.
    uint8_t storeString(const uint8_t* data, uint16_t len, uint16_t maxLen) override;

private:
    // Runs the common tests for an operation of `count` bytes; `pastEnd` is
    // the code for too few bytes left. Stores and returns the code.
    uint8_t begin(uint32_t count, uint8_t pastEnd)
    {
        m_lastError = STREAM_OK;
        if (!m_isInitialized) {
            return fail(STREAM_NOT_INITIALIZED);
        }
        if (!left(count)) {
            return fail(pastEnd);
        }
        if (m_nibbleOp) {
            return fail(STREAM_NIBBLE_PENDING);
        }
        return STREAM_OK;
    }
    uint8_t fail(uint8_t code)
    {
        m_lastError = code;
        return code;
    }
    bool left(uint32_t count) const { return count <= m_size - m_currentpos; }
    uint8_t readString(uint8_t*& bytes, uint16_t& length, uint16_t maxSize);

    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    bool m_isInitialized = false;
    bool m_nibbleOp = false;
    uint32_t m_currentpos = 0;
    uint8_t m_lastError = STREAM_OK;
};

}  // namespace Tools
}  // namespace Zrb
}  // namespace Wexa

#endif
