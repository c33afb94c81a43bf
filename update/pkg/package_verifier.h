#pragma once

// The check of an update package while it streams in. A package is a signed
// header followed by a gzip payload:
//
//   0   version major, minor, patch (only 1.0.0), one reserved byte
//   4   N, big-endian 16 bits: the number of 1 MiB payload blocks
//   6   N SHA-256 digests, one per payload block, in order
//   6+32N  RSA-PSS (EMSA4, SHA-256) signature over the N digests, 384 bytes
//   390+32N  payload: gzip stream of a tar archive
//
// The signature covers the digest table only; each payload block is then
// bound to it by its own digest. A block is passed on to the next stage only
// after its digest matched, so nothing unverified is ever inflated.
//
// Stages: 0 wait for the version, 1 wait for the whole header and check the
// signature, 2 wait for the gzip magic, 3 verify and pass on blocks. Every
// failure throws and leaves the verifier where it was; the transfer is then
// over.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "manifest/cluster.h"

namespace ara::ucm::pkg {

inline constexpr std::size_t payload_block_size = 1048576;
inline constexpr std::size_t digest_size = 32;
inline constexpr std::size_t signature_size = 384;
inline constexpr std::size_t fixed_header_size = 6;

struct Package_header {
    std::shared_ptr<manifest::Version> version;
    std::uint64_t block_count = 0;
    std::uint64_t header_length = 0;
    std::vector<std::uint8_t> signature;
    std::vector<std::vector<std::uint8_t>> digests;
    // The received bytes while the header is incomplete; exactly the header
    // once the signature has been verified.
    std::vector<std::uint8_t> raw_header;
};

// Why the key file cannot verify packages ("Public key <path> cannot be
// read" or "... is not a usable public key: <reason>"), empty when it can.
std::string public_key_problem(const std::string& path);

class Package_verifier {
public:
    // Reads the whole key file now; a file that cannot be read leaves the key
    // empty, and the signature check then fails.
    Package_verifier(std::uint32_t expected_size, const std::string& public_key_path);

    // The next bytes of the package in arrival order; every payload block
    // that passes its check is written to `out`. Throws std::runtime_error on
    // a verification failure, std::out_of_range for more payload blocks than
    // digests, and std::runtime_error naming the key for one it cannot
    // load.
    void process(std::span<const std::uint8_t> bytes, std::ostream& out);

    // True once the whole announced package has arrived and every one of the
    // N blocks has been verified and passed on.
    bool is_complete() const;
    std::uint8_t get_stage() const { return stage; }
    std::uint32_t get_block_index() const { return block_index; }
    const Package_header& get_header() const { return header; }

private:
    bool check_version();
    bool check_signature();
    bool verify_signature() const;
    bool check_block_hash(std::span<const std::uint8_t> block) const;
    void write_verified_blocks(std::ostream& out);
    [[noreturn]] static void fail(const std::string& text);

    std::uint32_t expected_size;
    std::uint32_t received = 0;
    std::uint32_t block_index = 0;
    Package_header header;
    std::vector<std::uint8_t> payload;
    std::uint8_t stage = 0;
    std::string public_key_path;
    std::vector<std::uint8_t> public_key;
};

// The SHA-256 check of one installed file against an upper-case hexadecimal
// digest text.
class File_hash_checker {
public:
    explicit File_hash_checker(std::string expected_digest);
    // A file that cannot be opened is read as empty.
    bool check(const std::string& path) const;

private:
    std::string expected;
    std::string algorithm;
};

} // namespace ara::ucm::pkg
