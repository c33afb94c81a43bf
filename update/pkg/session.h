#pragma once

// One update session: it receives one package through TransferStart,
// TransferData and TransferExit, checks block numbering and sizes, and owns
// the stream chain while a transfer is open:
//
//   file stream (verifier) -> gzip stream -> tar stream (Tar_inflater)
//
// The archive is unpacked below the stage directory, with images routed by
// the package's cluster manifests (Package_distributor).
//
// A transfer counts as complete only when every announced byte arrived,
// every payload block was verified, the gzip stream reached its end, the
// archive its end-of-archive marker, and a cluster manifest was read:
// a package cut anywhere, even at a block boundary with the cut size
// announced, is never taken for a whole one.
//
// The three operations are serialised by the session's lock, and each looks
// at the transferring flag only under it, so none can use a chain that
// TransferExit is destroying.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/ucm/types.h"
#include "pkg/file_stream.h"
#include "pkg/gzip_stream.h"
#include "pkg/package_distributor.h"
#include "pkg/tar_stream.h"

namespace ara::ucm {

class Installer_configuration;

class Session {
public:
    Session(std::uint32_t id, std::shared_ptr<Installer_configuration> configuration);
    ~Session();

    std::uint32_t get_id() const { return id; }
    bool is_transferring() const { return transferring.load(std::memory_order_acquire); }
    // The open transfer's signed header has arrived and its signature
    // matched (read without the session's lock, which a block in progress
    // holds).
    bool has_verified_header() const { return header_verified.load(std::memory_order_acquire); }
    std::uint32_t get_size() const;

    // Each throws ara::ucm::PackageManagement::UCMServiceFailed: code 4 for
    // an operation out of turn, code 1 once the chain has failed.
    // transfer_start also passes on the file-system layer's error for a
    // stage directory it cannot create; transfer_exit throws
    // std::invalid_argument "Package manifest is invalid" for a cluster
    // manifest that could not be read.
    TransferStartResult transfer_start(std::uint32_t size, const std::string& directory,
                                       const std::string& public_key_path);
    TransferDataResult transfer_data(const std::vector<std::uint8_t>& data, std::uint32_t block_counter);
    TransferExitResult transfer_exit();
    // Ends an open transfer without a result, its buffers freed; later
    // transfer operations are out of turn. True when one was open.
    bool abandon();

    const pkg::Package_distributor& get_distributor() const { return distributor; }

private:
    void destroy_chain();

    const std::uint32_t id;
    std::unique_ptr<io::Tar_inflating_ostream> tar_stream;
    std::unique_ptr<io::Gzip_inflating_ostream> gzip_stream;
    std::unique_ptr<io::File_inflating_ostream> file_stream;
    std::uint32_t expected_size = 0;
    std::uint32_t received = 0;
    std::uint32_t next_block = 0;
    std::atomic<bool> transferring{false};
    std::atomic<bool> header_verified{false};
    std::string stage_directory;
    pkg::Package_distributor distributor;
    mutable std::mutex lock;
};

} // namespace ara::ucm
