// The CAN message database against an independent python3 model that
// decodes with scapy's little-endian signal fields, over directed validity
// and multiplexer-page sequences and a long random run; then the bit
// extraction and the observer rules on their own.

#include "sfw/mapping/CAN/Signals.h"

#include <nx/testing/child_process.h>
#include <nx/testing/skip.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace can_db_test {

using namespace jolv::trivan::CAN;

struct Frame {
    uint32_t id;
    uint8_t indication;
    std::vector<uint8_t> bytes;
};

std::string hex(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) {
        return "-";
    }
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Records every observer call as the model writes it, with the stored raw
// value of the signal read back through the database's reader.
class Recorder : public iCanSignalReceiver, public iCanMessageReceiver {
public:
    explicit Recorder(const Signals& db) : m_db(db)
    {
#define SFW_CAN_TEST_READER(msg, sig, member, id, start, length, type, factor, offset, page)                           \
    m_readers[msg##_##sig] = [](const Signals& s) {                                                                    \
        type value = 0;                                                                                                \
        s.getSignal_##msg##_##sig(value);                                                                              \
        return static_cast<uint64_t>(value);                                                                           \
    };
        SFW_CAN_ALL_SIGNALS(SFW_CAN_TEST_READER)
#undef SFW_CAN_TEST_READER
    }

    void handleSignal(SignalId signal, bool_t isValid) override
    {
        lines.push_back("S " + std::to_string(signal) + " " + std::to_string(isValid) + " " +
                        std::to_string(m_readers.at(signal)(m_db)));
    }
    void handleMessage(MessageId message, bool_t isValid) override
    {
        lines.push_back("M " + std::to_string(message) + " " + std::to_string(isValid));
    }

    std::vector<std::string> lines;

private:
    const Signals& m_db;
    std::map<SignalId, std::function<uint64_t(const Signals&)>> m_readers;
};

const uint32_t knownIds[] = {
#define SFW_CAN_TEST_ID(name, member, id) id,
    SFW_CAN_MESSAGES(SFW_CAN_TEST_ID)
#undef SFW_CAN_TEST_ID
};

std::vector<Frame> directedFrames()
{
    std::vector<Frame> frames;
    const auto add = [&](uint32_t id, uint8_t ind, std::vector<uint8_t> bytes) { frames.push_back({id, ind, bytes}); };
    // Validity: first valid, repeat, change, invalid twice with other bytes,
    // back to valid with the bytes of before, then valid again.
    add(0x3DA, 0, {0x00, 0x00, 0x00, 0x10, 0x27, 0xF8, 0xFF, 0x01});
    add(0x3DA, 0, {0x00, 0x00, 0x00, 0x10, 0x27, 0xF8, 0xFF, 0x01});
    add(0x3DA, 0, {0x02, 0x00, 0x00, 0x11, 0x27, 0xF8, 0xFF, 0x01});
    add(0x3DA, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    add(0x3DA, 7, {0x00});
    add(0x3DA, 0, {0x02, 0x00, 0x00, 0x11, 0x27, 0xF8, 0xFF, 0x01});
    add(0x3DA, 0, {0x02, 0x00, 0x00, 0x11, 0x27, 0xF8, 0xFF, 0x01});
    // An invalid frame before any valid one, then a short one.
    add(0xFD, 1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    add(0xFD, 0, {0x11, 0x22, 0x33, 0x44});
    add(0xFD, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    add(0xFD, 0, {});
    // VIN pages 0, 1, 2, 3, one page again with one byte changed, invalid,
    // and page 1 after the invalid phase.
    add(0x6B4, 0, {0x00, 0, 0, 0, 0, 'W', 'V', 'W'});
    add(0x6B4, 0, {0x01, 'Z', 'Z', 'Z', '1', 'K', 'Z', '1'});
    add(0x6B4, 0, {0x02, '2', '3', '4', '5', '6', '7', '8'});
    add(0x6B4, 0, {0x03, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11});
    add(0x6B4, 0, {0x01, 'Z', 'Z', 'Y', '1', 'K', 'Z', '1'});
    add(0x6B4, 1, {0x02, 0, 0, 0, 0, 0, 0, 0});
    add(0x6B4, 0, {0x01, 'Z', 'Z', 'Y', '1', 'K', 'Z', '1'});
    // An identifier outside the database, and 29-bit identifiers.
    add(0x123, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    add(0x12DD546F, 0, {0, 0, 0x10, 0x20, 0x30});
    add(0x16A9540A, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    add(0x16A954BB, 0, {0, 0, 0, 0, 0, 0, 0, 0x3C});
    return frames;
}

std::vector<Frame> randomFrames(std::mt19937& random, size_t count)
{
    std::vector<Frame> frames;
    std::map<uint32_t, std::vector<uint8_t>> last;
    for (size_t i = 0; i < count; ++i) {
        Frame f;
        f.id =
            random() % 20 == 0 ? 0x700u + random() % 16 : knownIds[random() % (sizeof knownIds / sizeof knownIds[0])];
        f.indication = random() % 6 == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
        const unsigned kind = random() % 4;
        if (kind == 0 && last.count(f.id) != 0) {
            f.bytes = last[f.id]; // the same bytes again
        } else if (kind == 1 && last.count(f.id) != 0 && !last[f.id].empty()) {
            f.bytes = last[f.id]; // one bit changed
            f.bytes[random() % f.bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        } else {
            f.bytes.resize(random() % 5 == 0 ? random() % 8 : 8);
            for (auto& b : f.bytes) {
                b = static_cast<uint8_t>(random());
            }
            if (f.id == 0x6B4 && !f.bytes.empty()) {
                f.bytes[0] = static_cast<uint8_t>((f.bytes[0] & 0xFC) | (random() % 4));
            }
        }
        last[f.id] = f.bytes;
        frames.push_back(f);
    }
    return frames;
}

TEST(CanDatabase, ReportsWhatTheScapyModelReports)
{
    if (access("/usr/bin/python3", X_OK) != 0) {
        NX_SKIP_MISSING("/usr/bin/python3");
    }
    std::mt19937 random(122);
    std::vector<Frame> frames = directedFrames();
    for (const Frame& f : randomFrames(random, 4000)) {
        frames.push_back(f);
    }

    nx::testing::Child_process model({"/usr/bin/python3", SFW_MAPPING_CAN_ORACLE});
    ASSERT_TRUE(model.started());
    std::string input;
    for (const Frame& f : frames) {
        input += std::to_string(f.id) + " " + std::to_string(f.indication) + " " + hex(f.bytes) + "\n";
    }
    ASSERT_TRUE(model.write(input));
    model.close_stdin();
    ASSERT_TRUE(model.wait_for_exit(std::chrono::seconds(120))) << model.errors();
    if (model.exit_code() == 3) {
        NX_SKIP_MISSING("python3 scapy (Debian package python3-scapy)");
    }
    ASSERT_EQ(0, model.exit_code()) << model.errors();
    std::istringstream expected(model.output());

    Signals db;
    Recorder recorder(db);
    ASSERT_EQ(Ok, db.registerSignalReceiver(&recorder));
    ASSERT_EQ(Ok, db.registerMessageReceiver(&recorder));
    size_t index = 0;
    for (const Frame& f : frames) {
        recorder.lines.clear();
        MsgParamCAN_t param{f.id, static_cast<uint8_t>(index % 3), f.indication};
        db.handleIPCMessage(param, f.bytes.empty() ? nullptr : f.bytes.data(), static_cast<uint32_t>(f.bytes.size()));
        std::vector<std::string> want;
        std::string line;
        while (std::getline(expected, line) && line != "F") {
            want.push_back(line);
        }
        ASSERT_EQ(want, recorder.lines) << "frame " << index << ": id " << f.id << " indication " << int(f.indication)
                                        << " bytes " << hex(f.bytes);
        ++index;
    }
    std::string end;
    ASSERT_TRUE(std::getline(expected, end));
    EXPECT_EQ("END", end);
}

TEST(CanDatabase, ExtractsInIntelOrderInSixtyFourBits)
{
    const std::vector<uint8_t> frame = {0x00, 0x00, 0x00, 0x10, 0x27, 0xF8, 0xA5, 0x81, 0xC3};
    const uint8_t* d = frame.data();
    struct Case {
        uint8_t start, length;
        uint32_t size;
        uint64_t want;
    } cases[] = {
        {24, 16, 8, 0x2710}, // ESP_v_Signal of Gateway_71: 100.00 km/h
        {43, 13, 8, (0xA5u << 5) | (0xF8 >> 3)}, // LWI_Lenkradwinkel: bits 3..7 of byte 5, then byte 6
        {28, 32, 9, 0x1A5F8271u}, // five bytes for 32 bits
        {4, 64, 9, 0x381A5F8271000000ull}, // nine bytes for 64 bits
        {0, 64, 8, 0x81A5F82710000000ull},
        {60, 8, 8, 0}, // reaches byte 8 of an 8-byte frame
        {60, 8, 9, 0x38},
        {0, 0, 8, 0}, // no length
        {0, 65, 9, 0}, // longer than the value
        {255, 1, 9, 0}, // far past the frame
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, iCanMessage::getValueOfSignal(c.start, c.length, d, c.size))
            << int(c.start) << "/" << int(c.length) << "/" << c.size;
    }
    EXPECT_EQ(0u, iCanMessage::getValueOfSignal(0, 8, nullptr, 8));
}

TEST(CanDatabase, PhysicalValuesUseTheTablesFactorAndOffset)
{
    Signals db;
    MsgParamCAN_t gateway{0x3DA, 0, 0};
    const uint8_t frame71[] = {0, 0, 0, 0x10, 0x27, 0, 0, 0};
    db.handleIPCMessage(gateway, frame71, sizeof frame71);
    Messages::Gateway_71_t message;
    ASSERT_EQ(Ok, db.getMessage_Gateway_71(message));
    EXPECT_NEAR(100.0f, static_cast<float>(message.m_esp_v_signal), 1e-3);
    EXPECT_EQ(10000u, static_cast<uint32_t>(message.m_esp_v_signal));
    EXPECT_TRUE(db.isMessageValid(Gateway_71));
    EXPECT_FALSE(db.isMessageValid(Diagnose_01));

    // UH_Jahr: 7 bits from bit 28, offset 2000.
    MsgParamCAN_t diag{0x6B2, 0, 0};
    const uint8_t frameDiag[] = {0, 0, 0, 0x50, 0x01, 0, 0, 0};
    db.handleIPCMessage(diag, frameDiag, sizeof frameDiag);
    uint8_t year = 0;
    ASSERT_EQ(Ok, db.getSignal_Diagnose_01_UH_Jahr(year));
    EXPECT_EQ(21, year);
    Messages::Diagnose_01_t diagnose;
    db.getMessage_Diagnose_01(diagnose);
    EXPECT_FLOAT_EQ(2021.0f, static_cast<float>(diagnose.m_uh_jahr));
}

// A payload longer than any frame of the database (here 200,000 bytes for
// the 8-byte Gateway_71) is a frame reported invalid: nothing is read from
// it, the message is invalid and keeps the last valid values.
TEST(CanDatabase, AnOversizedPayloadIsNoValidFrame)
{
    Signals db;
    MsgParamCAN_t gateway{0x3DA, 0, 0};
    const uint8_t valid[] = {0, 0, 0, 0x10, 0x27, 0, 0, 0};
    db.handleIPCMessage(gateway, valid, sizeof valid);
    ASSERT_TRUE(db.isMessageValid(Gateway_71));
    for (const size_t length : {size_t(9), size_t(64), size_t(200000)}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> oversized(length, 0xFF);
        db.handleIPCMessage(gateway, oversized.data(), static_cast<uint32_t>(oversized.size()));
        EXPECT_FALSE(db.isMessageValid(Gateway_71));
        Messages::Gateway_71_t message;
        db.getMessage_Gateway_71(message);
        EXPECT_EQ(10000u, static_cast<uint32_t>(message.m_esp_v_signal));
        db.handleIPCMessage(gateway, valid, sizeof valid);
        EXPECT_TRUE(db.isMessageValid(Gateway_71));
    }
}

class SelfRemover : public iCanSignalReceiver, public iCanMessageReceiver {
public:
    explicit SelfRemover(Signals& db) : m_db(db) {}
    void handleSignal(SignalId, bool_t) override
    {
        results.push_back(m_db.deregisterSignalReceiver(this));
        results.push_back(m_db.registerMessageReceiver(this));
    }
    void handleMessage(MessageId, bool_t) override { ++messages; }
    std::vector<ErrorType> results;
    int messages = 0;

private:
    Signals& m_db;
};

TEST(CanDatabase, ObserversAreHeldOnceAndCannotChangeWhileCalled)
{
    Signals db;
    SelfRemover observer(db);
    EXPECT_EQ(NotOk, db.registerSignalReceiver(nullptr));
    EXPECT_EQ(Ok, db.registerSignalReceiver(&observer));
    EXPECT_EQ(NotOk, db.registerSignalReceiver(&observer));
    EXPECT_EQ(NotOk, db.deregisterMessageReceiver(&observer));

    MsgParamCAN_t param{0x1F0, 0, 0};
    const uint8_t frame[] = {0, 0, 0xC0};
    db.handleIPCMessage(param, frame, sizeof frame);
    EXPECT_EQ((std::vector<ErrorType>{NotOk, NotOk}), observer.results);
    EXPECT_EQ(0, observer.messages);

    EXPECT_EQ(Ok, db.deregisterSignalReceiver(&observer));
    EXPECT_EQ(Ok, db.registerMessageReceiver(&observer));
    db.handleIPCMessage(param, frame, sizeof frame);
    EXPECT_EQ(1, observer.messages);
    EXPECT_EQ(2u, observer.results.size());
}

} // namespace can_db_test
} // namespace
