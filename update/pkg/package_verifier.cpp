/*
 * Splits an incoming byte stream into header and payload and releases the payload block by block.
 * process() collects bytes and drives the stages: check_version works out the header length,
 * check_signature cuts out the digest table and verifies it, and write_verified_blocks compares
 * each block with its table entry before writing it. Bytes must come in order, because the
 * position in the stream alone decides what they mean. Failures are logged and thrown through
 * fail(), apart from a block beyond the table, which throws directly. File_hash_checker is
 * independent of this and hashes one file on disk.
 */
#include "pkg/package_verifier.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <botan/hash.h>
#include <botan/hex.h>
#include <botan/pk_keys.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>

#include "ara/log/logging.h"

namespace ara::ucm::pkg {

namespace {

std::string upper_hex(std::span<const std::uint8_t> bytes)
{
    return Botan::hex_encode(bytes.data(), bytes.size(), true);
}

std::vector<std::uint8_t> read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // An unreadable file and an empty one give the same result, which key_problem reports as
    // unreadable.
    if (!in) {
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string key_problem(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty()) {
        return "Public key " + path + " cannot be read";
    }
    try {
        // Loaded only to see whether it parses; the key object is dropped at once.
        const std::unique_ptr<Botan::Public_Key> key(Botan::X509::load_key(bytes));
    } catch (const std::exception& error) {
        return "Public key " + path + " is not a usable public key: " + error.what();
    }
    return "";
}

} // namespace

std::string public_key_problem(const std::string& path)
{
    return key_problem(path, read_whole_file(path));
}

Package_verifier::Package_verifier(std::uint32_t size, const std::string& key_path)
    : expected_size(size), public_key_path(key_path), public_key(read_whole_file(key_path))
{}

void Package_verifier::fail(const std::string& text)
{
    ara::log::LogError() << text;
    throw std::runtime_error(text);
}

void Package_verifier::process(std::span<const std::uint8_t> bytes, std::ostream& out)
{
    // The target is chosen once per call, before any stage changes. A chunk that holds the end of
    // the header and the start of the payload thus goes wholly into raw_header, and
    // check_signature moves the surplus over.
    auto& target = stage < 2 ? header.raw_header : payload;
    target.insert(target.end(), bytes.begin(), bytes.end());
    received += static_cast<std::uint32_t>(bytes.size());

    // The stage checks follow one another without else, so a single large chunk can pass from
    // stage 0 to stage 3 in one call.
    if (stage == 0 && !check_version()) {
        return;
    }
    if (stage == 1 && !check_signature()) {
        return;
    }
    if (stage == 2) {
        // The two magic bytes may arrive in different chunks, so one byte alone is no error yet.
        if (payload.size() < 2) {
            return;
        }
        if (((static_cast<unsigned>(payload[0]) << 8U) | payload[1]) != 0x1F8BU) {
            fail("Gzip id not found");
        }
        stage = 3;
    }
    write_verified_blocks(out);
}

bool Package_verifier::check_version()
{
    const auto& raw = header.raw_header;
    if (raw.size() < fixed_header_size) {
        return false;
    }
    header.version = std::make_shared<manifest::Version>(manifest::Version{raw[0], raw[1], raw[2]});
    // Big-endian: bytes 1 and 2 give 1 * 256 + 2 = 258 blocks.
    header.block_count = (static_cast<std::uint64_t>(raw[4]) << 8U) | raw[5];
    // For two blocks this is 6 + 32 * 2 + 384 = 454 bytes. check_signature relies on this value to
    // know when the header is whole.
    header.header_length = fixed_header_size + digest_size * header.block_count + signature_size;
    const std::string text = header.version->to_string();
    if (text != "1.0.0") {
        fail("Error: version " + text + " not supported");
    }
    stage = 1;
    return true;
}

bool Package_verifier::check_signature()
{
    auto& raw = header.raw_header;
    if (raw.size() < header.header_length) {
        return false;
    }
    header.digests.clear();
    for (std::uint64_t i = 0; i < header.block_count; ++i) {
        const auto begin = raw.begin() + static_cast<std::ptrdiff_t>(fixed_header_size + digest_size * i);
        header.digests.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(digest_size));
    }
    const auto signature = raw.begin() + static_cast<std::ptrdiff_t>(fixed_header_size + digest_size * header.block_count);
    header.signature.assign(signature, signature + static_cast<std::ptrdiff_t>(signature_size));
    if (!verify_signature()) {
        fail("Signature value mismatch");
    }
    const auto end = raw.begin() + static_cast<std::ptrdiff_t>(header.header_length);
    // Copy the surplus before erasing it. It already belongs to the payload, and the erase leaves
    // exactly the header in raw_header.
    payload.insert(payload.end(), end, raw.end());
    raw.erase(end, raw.end());
    stage = 2;
    return true;
}

bool Package_verifier::verify_signature() const
{
    // Without a usable key every package fails here: the reason must be
    // the key's, not a failed stream.
    const std::string problem = key_problem(public_key_path, public_key);
    if (!problem.empty()) {
        fail(problem);
    }
    const std::unique_ptr<Botan::Public_Key> key(Botan::X509::load_key(public_key));
    Botan::PK_Verifier verifier(*key, "EMSA4(SHA-256)", Botan::IEEE_1363, "");
    // Feeding the digests in table order gives the verifier the same bytes as the contiguous
    // table, so their order must not change.
    for (const auto& digest : header.digests) {
        verifier.update(digest.data(), digest.size());
    }
    return verifier.check_signature(header.signature.data(), header.signature.size());
}

bool Package_verifier::check_block_hash(std::span<const std::uint8_t> block) const
{
    // With N digests the valid indexes are 0 to N-1; a further block has nothing to be compared
    // with.
    if (block_index >= header.digests.size()) {
        throw std::out_of_range("Package_verifier: payload block " + std::to_string(block_index) +
                                " has no digest in the header");
    }
    const auto hash = Botan::HashFunction::create_or_throw("SHA-256", "");
    hash->update(block.data(), block.size());
    const auto digest = hash->final();
    return upper_hex(digest) == upper_hex(header.digests[block_index]);
}

void Package_verifier::write_verified_blocks(std::ostream& out)
{
    for (;;) {
        // received counts header bytes too, as does the announced package size it is compared
        // with.
        const bool all_arrived = received >= expected_size;
        std::size_t length = 0;
        // Full blocks go out as soon as they are there; a shorter rest waits until everything has
        // arrived, since only then is it known to be the last block. A payload of 2.5 MiB leaves
        // as 1, 1 and 0.5 MiB. If exactly 1 MiB remains at the end, the second branch takes it
        // with the same length.
        if (payload.size() >= payload_block_size && (!all_arrived || payload.size() > payload_block_size)) {
            length = payload_block_size;
        } else if (all_arrived && !payload.empty()) {
            length = payload.size();
        } else {
            return;
        }
        const std::span<const std::uint8_t> block(payload.data(), length);
        if (!check_block_hash(block)) {
            fail("Hash value mismatch");
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(length));
        // The span points into payload, so the erase must come after the write.
        payload.erase(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
        ++block_index;
    }
}

bool Package_verifier::is_complete() const
{
    // The block count matters even when all bytes have arrived: a header with three digests
    // followed by only two blocks is not complete.
    return stage == 3 && received >= expected_size && payload.empty() && block_index == header.block_count;
}

File_hash_checker::File_hash_checker(std::string expected_digest)
    : expected(std::move(expected_digest)), algorithm("SHA-256")
{}

bool File_hash_checker::check(const std::string& path) const
{
    const auto hash = Botan::HashFunction::create_or_throw(algorithm, "");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1024);
    // A file of 2500 bytes gives two full reads here and leaves 452 bytes for the code after the
    // loop. With 2048 bytes the third read gets nothing, and nothing is added.
    while (in && in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
        hash->update(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    }
    // The last read is short: it ends the loop but still counts.
    if (in.gcount() > 0) {
        hash->update(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    }
    // The comparison is of text, so an expected digest in lower case never matches.
    return upper_hex(hash->final()) == expected;
}

} // namespace ara::ucm::pkg
