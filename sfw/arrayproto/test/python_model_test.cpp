// Our stream's output against an independent python3 model of the wire
// format: the model must decode every record to the values we wrote and
// encode those values to the very same bytes.

#include "sfw/arrayproto/ArrayHeader.h"
#include "sfw/arrayproto/ByteStream.h"
#include "sfw/arrayproto/ZrbString.h"

#include "stream_bytes.h"
#include "nx/testing/array_bus/text_element.h"

#include <nx/testing/child_process.h>
#include <nx/testing/skip.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Wexa::Zrb;
using Wexa::Zrb::Tools::cByteStream;

// The schema has one letter per field, and the values are the text the model has to print for
// those fields, separated by single blanks.
struct Record {
    std::string schema;
    std::vector<uint8_t> bytes;
    std::string values;
};

// 17 significant digits identify a double exactly, and a float widens to double without loss, so
// equal text means equal values.
std::string number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Picks a schema, writes a random value for each letter and notes its text form beside it. The
// store codes are ORed together, so one check at the end catches a failure in any field.
Record makeRecord(std::mt19937& random)
{
    // Nibbles appear in pairs in every schema, so the field after them starts on a whole byte.
    static const char* const schemas[] = {"BbWwLl", "fd", "nnB", "sW", "HE", "68s", "Enns", "nnnnL", "sssH", "dfwE"};
    Record record;
    record.schema = schemas[random() % (sizeof schemas / sizeof schemas[0])];
    std::vector<uint8_t> buffer(70000, 0);
    cByteStream out(buffer.data(), static_cast<uint32_t>(buffer.size()));
    std::ostringstream values;
    uint8_t code = STREAM_OK;
    // The stream position is 0 only before the first token, which therefore gets no leading blank.
    const auto token = [&](const std::string& text) { values << (values.tellp() > 0 ? " " : "") << text; };
    for (char kind : record.schema) {
        switch (kind) {
        case 'B': { const uint8_t v = static_cast<uint8_t>(random()); code |= out.storeUnsignedByte(v); token(std::to_string(v)); break; }
        case 'b': { const int8_t v = static_cast<int8_t>(random()); code |= out.storeSignedByte(v); token(std::to_string(v)); break; }
        case 'W': { const uint16_t v = static_cast<uint16_t>(random()); code |= out.storeUnsignedWord(v); token(std::to_string(v)); break; }
        case 'w': { const int16_t v = static_cast<int16_t>(random()); code |= out.storeSignedWord(v); token(std::to_string(v)); break; }
        case 'L': { const uint32_t v = static_cast<uint32_t>(random()); code |= out.storeUnsignedLong(v); token(std::to_string(v)); break; }
        case 'l': { const int32_t v = static_cast<int32_t>(random()); code |= out.storeSignedLong(v); token(std::to_string(v)); break; }
        case 'f': {
            // The quotient is rounded to float before it is stored and printed, so the text names
            // the value that is on the wire.
            const float v = static_cast<float>(static_cast<int32_t>(random())) / 977.0f;
            code |= out.storeFloat(v);
            token(number(v));
            break;
        }
        case 'd': {
            // The second term is either 0 or 1e300, so both moderate and very large exponents
            // occur.
            const double v = static_cast<double>(static_cast<int32_t>(random())) * 1.0e-7 + 1.0e300 * (random() % 2);
            code |= out.storeDouble(v);
            token(number(v));
            break;
        }
        case 'n': { const uint8_t v = random() % 16; code |= out.storeNibble(v); token(std::to_string(v)); break; }
        case '6':
        case '8': {
            // Eight random bytes are drawn for both kinds; kind 6 writes and prints only the first
            // six.
            uint8_t block[8];
            for (uint8_t& b : block) {
                b = static_cast<uint8_t>(random());
            }
            code |= kind == '6' ? out.store6Bytes(block) : out.store8Bytes(block);
            token(zrb_test::hex(block, kind == '6' ? 6 : 8));
            break;
        }
        case 's': {
            // Lengths around both prefix forms and up to the largest.
            static const uint16_t lengths[] = {0, 1, 127, 128, 300, 4095, 32767};
            std::vector<uint8_t> content(lengths[random() % 7]);
            for (uint8_t& b : content) {
                b = static_cast<uint8_t>(random());
            }
            ZrbString s;
            s.setDataAndLength(content.data(), static_cast<uint16_t>(content.size()));
            code |= out.storeString(s);
            // The prefix leaves a visible token even for an empty string, so the number of tokens
            // still matches the schema.
            token("s:" + zrb_test::hex(content));
            break;
        }
        case 'H':
        case 'E': {
            ArrayHeader::Ptr h(new ArrayHeader);
            // One draw feeds the whole header: bits 0 to 3 are the flags, 4 to 7 the record
            // address, 8 to 23 the start and 16 to 31 the count. Start and count overlap in the
            // wide form, but their low bytes come from separate bits.
            const uint32_t bits = static_cast<uint32_t>(random());
            h->setIndexSize16BitForStartElements(bits & 1);
            h->setArrayPositionIsTransmitted(bits & 2);
            h->setArrayDirectionIsBackward(bits & 4);
            h->setShift(bits & 8);
            h->setRecordAddress(static_cast<uint8_t>((bits >> 4) & 0xF));
            const uint16_t start = static_cast<uint16_t>(bits >> 8);
            const uint16_t count = static_cast<uint16_t>(bits >> 16);
            h->setStartElement(start);
            h->setElements(count);
            const bool wide = bits & 1;
            std::ostringstream fields;
            // Without the 16-bit flag only the low bytes are expected back: a start of 0x1234 is
            // printed as 52.
            fields << kind << ':' << (wide ? 1 : 0) << ',' << ((bits >> 1) & 1) << ',' << ((bits >> 2) & 1) << ','
                   << ((bits >> 3) & 1) << ',' << ((bits >> 4) & 0xF) << ',' << (wide ? start : start & 0xFF) << ','
                   << (wide ? count : count & 0xFF);
            if (kind == 'H') {
                code |= h->serializeToStream(out);
            } else {
                zrb_test::TextElement e(h, static_cast<uint32_t>(random()), 0, "");
                // The qualified call bypasses any override in TextElement, so just the base class
                // part is written.
                code |= e.ZRBArrayElement::serializeToStream(out);
                // The expected position is the one the element reports, not the number drawn for
                // it.
                fields << ',' << e.getPos();
            }
            token(fields.str());
            break;
        }
        }
    }
    EXPECT_EQ(code, STREAM_OK) << record.schema;
    // Keeps only the bytes up to the cursor; the rest of the buffer was never written.
    record.bytes.assign(buffer.begin(), buffer.begin() + out.getPosition());
    record.values = values.str();
    return record;
}

TEST(PythonModel, DecodesAndReencodesOurBytes)
{
    if (access("/usr/bin/python3", X_OK) != 0) {
        NX_SKIP_MISSING("/usr/bin/python3");
    }
    std::mt19937 random(80);
    std::vector<Record> records;
    for (int i = 0; i < 300; ++i) {
        records.push_back(makeRecord(random));
    }
    nx::testing::Child_process model({"/usr/bin/python3", ZRB_MODEL_SCRIPT});
    ASSERT_TRUE(model.started());
    std::string input;
    for (const Record& r : records) {
        // One line per record: the schema, a blank and the bytes in hex.
        input += r.schema + " " + zrb_test::hex(r.bytes) + "\n";
    }
    // A record the model must refuse: a string that claims more than is there.
    input += "s 8105414243\n";
    ASSERT_TRUE(model.write(input));
    // Closing the input tells the model that no more records follow; its END line is then awaited
    // for at most a minute.
    model.close_stdin();
    ASSERT_TRUE(model.wait_for_output("END\n", std::chrono::seconds(60))) << model.errors();
    ASSERT_TRUE(model.wait_for_exit());
    std::istringstream lines(model.output());
    std::string line;
    for (const Record& r : records) {
        // A missing line stops the test, because all later lines would be compared with the wrong
        // record. A wrong line is only noted, so the remaining records are still checked.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, r.values + " | " + zrb_test::hex(r.bytes)) << r.schema;
    }
    // The refused record must produce exactly this error in its own place, after the lines of all
    // valid records.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "ERROR read past end");
}

}  // namespace
