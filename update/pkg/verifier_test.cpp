// Package_verifier against packages signed by openssl (RSA-PSS, SHA-256),
// and File_hash_checker against sha256 of real files.
#include <algorithm>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "pkg/package_verifier.h"
#include "pkg/test_support.h"

namespace {

using ara::ucm::pkg::File_hash_checker;
using ara::ucm::pkg::Package_verifier;
using ara::ucm::pkg::payload_block_size;
using Bytes = std::vector<std::uint8_t>;

// Random bytes behind the gzip magic: the verifier looks no further.
Bytes payload_of(std::size_t size)
{
    // The size is also the seed, so two calls with the same size give the same bytes; a test can
    // sign payload_of(5000) twice and differ only in the key. The size must be at least 2, as the
    // magic overwrites the first two bytes.
    std::mt19937 random(size);
    Bytes payload(size);
    std::generate(payload.begin(), payload.end(), [&] { return static_cast<std::uint8_t>(random()); });
    payload[0] = 0x1F;
    payload[1] = 0x8B;
    return payload;
}

// Feeds the package in chunks as the stream buffer would; returns what was
// passed on. A throw leaves `out` holding what was passed on before it.
std::string feed(Package_verifier& verifier, const Bytes& package, std::size_t chunk, std::size_t limit = SIZE_MAX)
{
    std::ostringstream out;
    const std::size_t end = std::min(limit, package.size());
    for (std::size_t offset = 0; offset < end; offset += chunk) {
        const std::size_t length = std::min(chunk, end - offset);
        verifier.process({package.data() + offset, length}, out);
    }
    return out.str();
}

// The key folder is shared by the whole process, while each test gets a scratch folder and a log
// capture of its own.
class Verifier : public ::testing::Test {
protected:
    std::string public_key = pkg_test::keys().file("public.pem");
    nx::testing::Temp_dir scratch{"ucm_verifier_"};
    nx::testing::Log_capture log;
};

TEST_F(Verifier, PassesOnExactlyThePayloadInWholeBlocksWhateverTheChunking)
{
    struct Case {
        std::size_t payload;
        std::size_t blocks;
    };
    // The cases sit around the block boundary: 3000 bytes fit one block, two exact blocks must not
    // yield an empty third, and one byte more must yield a third block of one byte.
    for (const Case c : {Case{3000, 1}, Case{2 * payload_block_size, 2}, Case{2 * payload_block_size + 1, 3}}) {
        const Bytes payload = payload_of(c.payload);
        const Bytes package = pkg_test::wrap(scratch, payload);
        // Chunks of one byte split the header and the blocks across calls; the last size hands
        // over the package in one call, so a single `process` has to get through the header and
        // all blocks.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{1000}, std::size_t{1024}, package.size()}) {
            Package_verifier verifier(static_cast<std::uint32_t>(package.size()), public_key);
            const std::string out = feed(verifier, package, chunk);
            EXPECT_TRUE(out == std::string(payload.begin(), payload.end())) << c.payload << " by " << chunk;
            EXPECT_EQ(verifier.get_block_index(), c.blocks) << c.payload << " by " << chunk;
            // The header is 6 leading bytes, 32 for each block's digest and a 384-byte signature:
            // three blocks give 6 + 96 + 384 = 486.
            EXPECT_EQ(verifier.get_header().header_length, 390 + 32 * c.blocks);
            EXPECT_TRUE(verifier.is_complete());
        }
    }
}

TEST_F(Verifier, HoldsBackABlockUntilItIsWholeOrThePackageHasArrived)
{
    // One whole block and 5000 bytes more; the limit below drops the last 10, so 4990 bytes of the
    // second block arrive and must stay inside the verifier.
    const Bytes payload = payload_of(payload_block_size + 5000);
    const Bytes package = pkg_test::wrap(scratch, payload);
    Package_verifier verifier(static_cast<std::uint32_t>(package.size()), public_key);
    // The last bytes withheld: the first block is out, the rest neither
    // verified nor passed on, and nothing is thrown.
    const std::string out = feed(verifier, package, 1024, package.size() - 10);
    EXPECT_EQ(out.size(), payload_block_size);
    EXPECT_FALSE(verifier.is_complete());
}

TEST_F(Verifier, RefusesAnyVersionButOneZeroZero)
{
    const Bytes payload = payload_of(100);
    const Bytes good = pkg_test::wrap(scratch, payload);
    Bytes reserved = good;
    reserved[3] = 0xA5;
    Package_verifier any_reserved(static_cast<std::uint32_t>(reserved.size()), public_key);
    EXPECT_EQ(feed(any_reserved, reserved, 1024).size(), payload.size()) << "byte 3 is not read";

    const std::vector<std::string> versions{"1.0.1", "2.0.0", "0.0.0", "255.255.255"};
    for (const auto& version : versions) {
        const Bytes package = pkg_test::wrap(scratch, payload, {"--version", version});
        Package_verifier verifier(static_cast<std::uint32_t>(package.size()), public_key);
        const std::string expected = "Error: version " + version + " not supported";
        try {
            feed(verifier, package, 1024);
            ADD_FAILURE() << version << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), expected);
        }
        // The version is refused before the stage moves on from 0; a bad signature leaves 1 and a
        // bad block digest 3, as the tests below expect.
        EXPECT_EQ(verifier.get_stage(), 0);
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, expected));
    }
}

TEST_F(Verifier, AChangedHeaderOrKeyFailsBeforeAnyPayloadIsPassedOn)
{
    const Bytes package = pkg_test::wrap(scratch, payload_of(5000));
    const auto flipped = [&](std::size_t offset) {
        Bytes changed = package;
        changed[offset] ^= 0x01U;
        return changed;
    };
    struct Case {
        std::string what;
        Bytes package;
        std::string key;
    };
    // With one digest the header is 422 bytes: offset 37 is the last digest byte and offset 421
    // the last signature byte. The other two cases leave the package intact and mismatch the key
    // pair from either side.
    const Case cases[] = {
        {"digest byte", flipped(6 + 31), public_key},
        {"signature byte", flipped(6 + 32 + 383), public_key},
        {"other key", package, pkg_test::keys().file("other_public.pem")},
        {"signed by the other key", pkg_test::wrap(scratch, payload_of(5000), {}, pkg_test::keys().file("other_key.pem")),
         public_key},
    };
    for (const auto& c : cases) {
        Package_verifier verifier(static_cast<std::uint32_t>(c.package.size()), c.key);
        std::ostringstream out;
        try {
            // The whole package goes in at once, so the payload is already at hand when the
            // signature fails; `out` must stay empty all the same.
            verifier.process(c.package, out);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Signature value mismatch") << c.what;
        }
        EXPECT_TRUE(out.str().empty()) << c.what;
        EXPECT_EQ(verifier.get_stage(), 1) << c.what;
    }
    // A key that cannot be read fails the signature step with the crypto
    // library's error.
    for (const std::string& key : {scratch.file("missing.pem"), scratch.write("junk.pem", "not a key")}) {
        // Constructing with an unusable key does not throw; the failure comes from `process`, once
        // the header has reached the signature step.
        Package_verifier verifier(static_cast<std::uint32_t>(package.size()), key);
        std::ostringstream out;
        EXPECT_ANY_THROW(verifier.process(package, out)) << key;
        EXPECT_EQ(verifier.get_stage(), 1);
    }
}

// A key that cannot be used is named with its reason: in the transfer's
// failure and by the check the daemon runs at start.
TEST_F(Verifier, AnUnusableKeyIsNamedWithItsReason)
{
    EXPECT_EQ(ara::ucm::pkg::public_key_problem(public_key), "");
    const Bytes package = pkg_test::wrap(scratch, payload_of(5000));
    for (const std::string& key : {scratch.file("missing.pem"), scratch.write("junk.pem", "not a key")}) {
        // The expected text is taken from the check itself: the test pins that the check, the
        // exception and the log agree on one message, and spells out only the part that names the
        // key file.
        const std::string problem = ara::ucm::pkg::public_key_problem(key);
        EXPECT_NE(problem.find("Public key " + key), std::string::npos) << problem;
        Package_verifier verifier(static_cast<std::uint32_t>(package.size()), key);
        std::ostringstream out;
        try {
            verifier.process(package, out);
            ADD_FAILURE() << key << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), problem);
        }
        EXPECT_TRUE(log.contains_text(problem)) << problem;
    }
}

TEST_F(Verifier, ChecksTheGzipMagicAndEveryBlockDigest)
{
    Bytes not_gzip = payload_of(100);
    // Broken before signing, so signature and digest both match and only the magic check can
    // refuse the package.
    not_gzip[1] = 0x8C;
    const Bytes package = pkg_test::wrap(scratch, not_gzip);
    Package_verifier no_magic(static_cast<std::uint32_t>(package.size()), public_key);
    // The inner handler checks the message and throws on, so that EXPECT_THROW still sees the
    // exception and checks its type.
    EXPECT_THROW(
        try { feed(no_magic, package, 1024); } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Gzip id not found");
            throw;
        },
        std::runtime_error);

    // A changed byte in the second block: the first block is passed on, the
    // second never.
    Bytes two_blocks = pkg_test::wrap(scratch, payload_of(payload_block_size + 3000));
    // Five bytes from the end lies in the second block's 3000 bytes, past the header, so the
    // signature still verifies and only that block's digest fails.
    two_blocks[two_blocks.size() - 5] ^= 0x80U;
    Package_verifier changed(static_cast<std::uint32_t>(two_blocks.size()), public_key);
    // Fed by hand rather than through `feed`, whose stream is lost when `process` throws; this one
    // outlives the throw and shows what was passed on before it.
    std::ostringstream out;
    try {
        for (std::size_t offset = 0; offset < two_blocks.size(); offset += 1024) {
            changed.process({two_blocks.data() + offset, std::min<std::size_t>(1024, two_blocks.size() - offset)}, out);
        }
        ADD_FAILURE() << "changed block accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Hash value mismatch");
    }
    EXPECT_EQ(out.str().size(), payload_block_size);
    EXPECT_EQ(changed.get_stage(), 3);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Hash value mismatch"));
}

TEST_F(Verifier, CountsBlocksAgainstTheDigestTable)
{
    const Bytes payload = payload_of(3000);
    // No digest at all: the 390-byte header verifies (the signature covers
    // the empty message), the first block has no digest to match.
    const Bytes none = pkg_test::wrap(scratch, payload, {"--digests", "0"});
    EXPECT_EQ(none.size(), 390 + payload.size());
    Package_verifier empty_table(static_cast<std::uint32_t>(none.size()), public_key);
    // std::out_of_range is a std::logic_error, so a handler for the std::runtime_error of the
    // other refusals does not catch this one.
    EXPECT_THROW(feed(empty_table, none, 1024), std::out_of_range);

    // More digests than blocks: every block verifies, yet the package is not
    // the one that was signed whole.
    const Bytes extra = pkg_test::wrap(scratch, payload, {"--digests", "2"});
    Package_verifier missing_block(static_cast<std::uint32_t>(extra.size()), public_key);
    // Passing on the whole payload without a throw is not enough to accept a package: one block
    // was checked against a table of two digests, so a caller has to ask `is_complete` at the end.
    EXPECT_EQ(feed(missing_block, extra, 1024).size(), payload.size());
    EXPECT_EQ(missing_block.get_block_index(), 1U);
    EXPECT_FALSE(missing_block.is_complete());
}

TEST(File_hash_checker, ComparesTheUpperCaseDigestOfTheWholeFile)
{
    nx::testing::Temp_dir dir("ucm_hash_");
    // Longer than one read, and not a whole number of reads.
    const std::string content(5000, 'x');
    const std::string file = dir.write("content", content);
    // sha256sum prints 64 lower-case hex digits before the file name; `check` matches upper-case
    // ones, hence the two forms.
    nx::testing::Child_process sha({nx::testing::find_program("sha256sum"), file});
    ASSERT_TRUE(sha.wait_for_exit());
    std::string digest = sha.output().substr(0, 64);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const std::string empty_digest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

    EXPECT_TRUE(File_hash_checker(upper).check(file));
    EXPECT_FALSE(File_hash_checker(digest).check(file)) << "lower case never matches";
    EXPECT_FALSE(File_hash_checker(upper.substr(1)).check(file));
    EXPECT_FALSE(File_hash_checker(upper).check(dir.file("missing")));
    EXPECT_TRUE(File_hash_checker(empty_digest).check(dir.file("missing"))) << "a missing file reads as empty";
}

} // namespace
