#pragma once

// Update packages for the pkgmand benchmarks, made in process: a ustar
// archive of named members, gzip over it, and the package around that
// payload (format version, block count, a SHA-256 digest per 1 MiB block,
// an RSA-PSS signature over the digests), signed with a key made here whose
// public half comes back as PEM for the daemon's key file.

#include <zlib.h>

#include <botan/auto_rng.h>
#include <botan/hash.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/x509_key.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace nx::bench::ucm {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t digest_block = 1048576;

struct Member {
    std::string name;
    Bytes data;
};

inline void append_member(Bytes& archive, const std::string& name, const Bytes& data)
{
    std::array<char, 512> header{};
    std::memcpy(header.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(header.data() + 100, 8, "%07o", 0644);
    std::snprintf(header.data() + 124, 12, "%011zo", data.size());
    header[156] = '0';
    std::memcpy(header.data() + 257, "ustar", 6);
    std::memcpy(header.data() + 263, "00", 2);
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) {
        sum += static_cast<unsigned char>(c);
    }
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    archive.insert(archive.end(), header.begin(), header.end());
    archive.insert(archive.end(), data.begin(), data.end());
    archive.resize((archive.size() + 511) / 512 * 512, 0);
}

// The members in order, then the two zero blocks that end an archive.
inline Bytes ustar_of(const std::vector<Member>& members)
{
    Bytes archive;
    for (const auto& member : members) {
        append_member(archive, member.name, member.data);
    }
    archive.resize(archive.size() + 1024, 0);
    return archive;
}

inline Bytes gzip_of(const Bytes& data)
{
    z_stream zlib{};
    if (deflateInit2(&zlib, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    Bytes out(deflateBound(&zlib, data.size()));
    zlib.next_in = const_cast<Bytef*>(data.data());
    zlib.avail_in = static_cast<uInt>(data.size());
    zlib.next_out = out.data();
    zlib.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zlib, Z_FINISH) != Z_STREAM_END) {
        deflateEnd(&zlib);
        throw std::runtime_error("deflate");
    }
    out.resize(zlib.total_out);
    deflateEnd(&zlib);
    return out;
}

struct Signed_package {
    Bytes bytes;
    std::string public_key_pem;
};

inline Signed_package sign_package(const Bytes& payload)
{
    Botan::AutoSeeded_RNG rng;
    const Botan::RSA_PrivateKey key(rng, 3072);
    Botan::PK_Signer signer(key, rng, "EMSA4(SHA-256)");
    const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    Bytes table;
    for (std::size_t offset = 0; offset < payload.size(); offset += digest_block) {
        hash->update(payload.data() + offset, std::min(digest_block, payload.size() - offset));
        const auto digest = hash->final();
        table.insert(table.end(), digest.begin(), digest.end());
        signer.update(digest.data(), digest.size());
    }
    const auto signature = signer.signature(rng);
    const std::size_t blocks = table.size() / 32;
    const std::uint8_t head[] = {
        1, 0, 0, 0, static_cast<std::uint8_t>(blocks >> 8U), static_cast<std::uint8_t>(blocks)};
    Signed_package made;
    made.bytes.resize(sizeof head + table.size() + signature.size() + payload.size());
    auto out = std::copy(std::begin(head), std::end(head), made.bytes.begin());
    out = std::copy(table.begin(), table.end(), out);
    out = std::copy(signature.begin(), signature.end(), out);
    std::copy(payload.begin(), payload.end(), out);
    made.public_key_pem = Botan::X509::PEM_encode(key);
    return made;
}

} // namespace nx::bench::ucm
