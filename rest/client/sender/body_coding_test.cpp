// Content coding of bodies, checked against python3's gzip and zlib, and
// the bound on what a small hostile body may inflate to.

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "ara/rest/exception.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "sender/body_coding.h"

namespace ara::rest::impl {
namespace {

// Every third byte is random and the others follow the alphabet, so the text has arbitrary byte
// values yet still compresses. The fixed seed gives the same text on each run.
std::string sample(std::size_t size)
{
    std::mt19937 random(7);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(static_cast<char>(i % 3 == 0 ? random() % 256 : 'a' + i % 26));
    }
    return text;
}

// python3 applies `expression` (of `data`, the bytes of file "in") and
// writes the result to file "out".
std::string python(const nx::testing::Temp_dir& dir, const std::string& input, const std::string& expression)
{
    dir.write("in", input);
    // After -c and its program, sys.argv[1] and sys.argv[2] are the two file paths given last.
    nx::testing::Child_process child({"/usr/bin/python3", "-c",
                                      "import gzip, zlib, sys\n"
                                      "data = open(sys.argv[1], 'rb').read()\n"
                                      "open(sys.argv[2], 'wb').write(" +
                                          expression + ")\n",
                                      dir.file("in"), dir.file("out")});
    EXPECT_TRUE(child.wait_for_exit());
    EXPECT_TRUE(child.exited_with(0)) << child.errors();
    return nx::testing::read_file(dir.file("out"));
}

TEST(BodyCoding, Python3ReadsWhatWeWriteAndWeReadWhatItWrites)
{
    nx::testing::Temp_dir dir("restcli_coding_");
    // Longer than several inflate steps of 16384 bytes, so Decompress needs at least five rounds
    // and has to carry its output across buffer growth.
    const std::string text = sample(70000);
    EXPECT_EQ(python(dir, Compress(text, config::CompressionMode::kGzip), "gzip.decompress(data)"), text);
    EXPECT_EQ(python(dir, Compress(text, config::CompressionMode::kDeflate), "zlib.decompress(data)"), text);
    EXPECT_EQ(Decompress("gzip", python(dir, text, "gzip.compress(data)"), 1 << 20), text);
    EXPECT_EQ(Decompress("x-gzip", python(dir, text, "gzip.compress(data)"), 1 << 20), text);
    EXPECT_EQ(Decompress("deflate", python(dir, text, "zlib.compress(data)"), 1 << 20), text);
}

TEST(BodyCoding, UnknownCodingsAndEmptyBodiesPassAsTheyAre)
{
    EXPECT_EQ(Decompress("br", "\x01\x02", 100), "\x01\x02");
    EXPECT_EQ(Decompress("GZIP", "abc", 100), "abc");  // exact names only
    EXPECT_EQ(Decompress("gzip", "", 100), "");
    // Unlike the empty body above, which returns before zlib is set up, this one is a real stream
    // with a header and checksum that decodes to nothing.
    EXPECT_EQ(Decompress("deflate", Compress("", config::CompressionMode::kDeflate), 100), "");
}

TEST(BodyCoding, ACorruptStreamGivesWhatWasDecodedBeforeTheFault)
{
    const std::string text(5000, 'q');
    std::string packed = Compress(text, config::CompressionMode::kGzip);
    // Cutting the stream in half removes its end, so the inflater runs out of input before it can
    // report completion.
    packed.resize(packed.size() / 2);
    const std::string out = Decompress("gzip", packed, 1 << 20);
    EXPECT_LE(out.size(), text.size());
    // How much comes out depends on where zlib stopped, so the test asks only for a correct prefix
    // of whatever length.
    EXPECT_EQ(out, text.substr(0, out.size()));
    // The first bytes are no gzip header, so zlib fails on the first call with no output.
    EXPECT_EQ(Decompress("gzip", "not gzip at all", 1 << 20), "");
}

TEST(BodyCoding, InflatingBeyondTheBoundFails)
{
    // 4 MiB of zeros shrink to less than one inflate step, more than 256 times smaller, so the
    // packed size says little about the memory needed.
    const std::string bomb = Compress(std::string(4 << 20, '\0'), config::CompressionMode::kGzip);
    ASSERT_LT(bomb.size(), 16384u);
    // The bound is inclusive: 256 steps of 16384 bytes give 4194304, exactly the limit. One byte
    // less in the next call makes the 256th step exceed it.
    EXPECT_EQ(Decompress("gzip", bomb, 4 << 20).size(), std::size_t{4} << 20);
    try {
        Decompress("gzip", bomb, (4 << 20) - 1);
        FAIL() << "no exception";
    } catch (const NetworkException& e) {
        EXPECT_EQ(e.GetCode(), NetworkErrorCode::kBadMessage);
        EXPECT_STREQ(e.what(), "HTTP response payload is too large");
    }
}

TEST(BodyCoding, TheLimitDecidesAndGzipIsPreferred)
{
    config::Configuration configuration("coding");  // gzip and deflate, 1400
    EXPECT_EQ(ChooseCompression(configuration, 1399), config::CompressionMode::kNone);
    EXPECT_EQ(ChooseCompression(configuration, 1400), config::CompressionMode::kGzip);
    // From here on the limit stays at its initial value, so 5000 bytes are well above it and the
    // mode alone decides.
    configuration.SetCompressionMode(config::CompressionMode::kDeflate);
    EXPECT_EQ(ChooseCompression(configuration, 5000), config::CompressionMode::kDeflate);
    configuration.SetCompressionMode(config::CompressionMode::kNone);
    EXPECT_EQ(ChooseCompression(configuration, 5000), config::CompressionMode::kNone);
    configuration.SetCompressionMode(config::CompressionMode::kGzip);
    configuration.SetCompressionLimit(0);
    // With a limit of 0 no length is below it, so even an empty payload is given a coding.
    EXPECT_EQ(ChooseCompression(configuration, 0), config::CompressionMode::kGzip);
}

TEST(BodyCoding, LengthsBeyond32BitsAreRefused)
{
    EXPECT_EQ(CheckedLength(4294967295u), 4294967295u);
    try {
        // One more than the largest 32-bit value; a plain cast would turn it into 0, so the length
        // has to be compared before it is narrowed.
        CheckedLength(4294967296u);
        FAIL() << "no exception";
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "Casting value '4294967296' would overflow");
    }
}

} // namespace
} // namespace ara::rest::impl
