/*
 * Runs one package transfer at a time, from transfer_start through numbered transfer_data calls to
 * transfer_exit or abandon. Data written to the file stream passes through the gzip stream into
 * the tar stream, whose observers report to the distributor. The chain, the counters and the
 * distributor's findings are changed under the lock, while the two atomic flags can be read
 * without it. Problems with block number or size come back as results that leave the transfer
 * open; a failed chain throws, and transfer_exit judges the whole.
 */
#include "pkg/session.h"

#include <stdexcept>

#include "ara/log/logging.h"
#include "daemon/installer_configuration.h"
#include "fs/file.h"
#include "service/service_error.h"

namespace ara::ucm {

namespace {

bool has_failed(const std::ostream* stream)
{
    return stream != nullptr && (stream->fail() || stream->bad());
}

} // namespace

Session::Session(std::uint32_t session_id, std::shared_ptr<Installer_configuration> configuration) : id(session_id)
{
    // Without a configuration no routes are set, so every member stays below the stage directory.
    // With one, each session gets its own folder: id 7 uses the subfolder "7" of both base paths.
    if (configuration) {
        const std::string folder = std::to_string(id);
        distributor.set_route(pkg::container_route, (configuration->get_container_base_path() / folder).to_string());
        distributor.set_route(pkg::partition_image_route,
                              (configuration->get_partition_image_path() / folder).to_string());
    }
}

Session::~Session()
{
    // The tar observers point to the distributor, which is declared after the streams and would be
    // destroyed before them. Ending the chain here keeps it alive for as long as they can use it.
    destroy_chain();
}

std::uint32_t Session::get_size() const
{
    const std::lock_guard guard(lock);
    return expected_size;
}

void Session::destroy_chain()
{
    // Each stage writes into the next one: the first goes first.
    file_stream.reset();
    gzip_stream.reset();
    tar_stream.reset();
}

TransferStartResult Session::transfer_start(std::uint32_t size, const std::string& directory,
                                            const std::string& public_key_path)
{
    const std::lock_guard guard(lock);
    if (transferring.load(std::memory_order_acquire)) {
        throw service::make_failure(4);
    }
    stage_directory = directory;
    expected_size = size;
    received = 0;
    // Block numbers start at 1, so a first block numbered 0 is refused.
    next_block = 1;
    fs::File(stage_directory).create_directories();

    // What an earlier transfer of this session learnt from its manifests
    // says nothing about this package.
    distributor.reset();
    auto inflater = std::make_unique<pkg::Tar_inflater>(stage_directory);
    inflater->attach(pkg::file_inflated_event, std::make_unique<pkg::File_available_observer>(&distributor));
    inflater->attach(pkg::file_header_received_event,
                     std::make_unique<pkg::File_ready_to_write_observer>(&distributor));
    // A start that threw halfway can leave some streams behind. Assigning tar_stream directly
    // would destroy the old one while an old gzip stream still referred to it.
    destroy_chain();
    tar_stream = std::make_unique<io::Tar_inflating_ostream>(std::move(inflater));
    gzip_stream = std::make_unique<io::Gzip_inflating_ostream>(*tar_stream);
    file_stream = std::make_unique<io::File_inflating_ostream>(*gzip_stream, size, public_key_path);
    // Cleared before transferring is set, so a reader that sees the new transfer open does not
    // then see the previous one's flag. Setting transferring last also means that an exception
    // above leaves the session closed.
    header_verified.store(false, std::memory_order_release);
    transferring.store(true, std::memory_order_release);
    return TransferStartResult::kSuccess;
}

TransferDataResult Session::transfer_data(const std::vector<std::uint8_t>& data, std::uint32_t block_counter)
{
    const std::lock_guard guard(lock);
    if (!transferring.load(std::memory_order_acquire)) {
        throw service::make_failure(4);
    }
    // Added in 64 bits, since 4,000,000,000 + 500,000,000 would wrap to 205,032,704 in 32 bits and
    // could pass as fitting.
    const bool overrun = static_cast<std::uint64_t>(received) + data.size() > expected_size;
    if (block_counter != next_block) {
        // When both number and size are wrong, the size is reported. Neither refusal changes any
        // state, so the same block number is still expected next.
        return overrun ? TransferDataResult::kIncorrectBlockSize : TransferDataResult::kIncorrectBlockNumber;
    }
    if (overrun) {
        return TransferDataResult::kIncorrectBlockSize;
    }
    // A chain that failed stays failed: said once, at the block it failed.
    if (has_failed(file_stream.get())) {
        throw service::make_failure(1);
    }
    // The chain hands bytes on only at its 1024-byte boundaries, which is
    // also the only place where it can fail: one write stops where a byte
    // by byte insertion would.
    file_stream->write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (has_failed(file_stream.get())) {
        ara::log::LogError() << "Session " << id << ": the package stream has failed at block " << block_counter;
        throw service::make_failure(1);
    }
    // Counted only after the chain took the block. The sum fits because the overrun check has
    // bounded it by expected_size.
    received += static_cast<std::uint32_t>(data.size());
    ++next_block;
    // Stages 0 and 1 wait for the version and the signed header.
    if (file_stream->get_verifier().get_stage() >= 2) {
        header_verified.store(true, std::memory_order_release);
    }
    return TransferDataResult::kSuccess;
}

bool Session::abandon()
{
    const std::lock_guard guard(lock);
    if (!transferring.load(std::memory_order_acquire)) {
        return false;
    }
    transferring.store(false, std::memory_order_release);
    destroy_chain();
    return true;
}

TransferExitResult Session::transfer_exit()
{
    const std::lock_guard guard(lock);
    if (!transferring.load(std::memory_order_acquire)) {
        throw service::make_failure(4);
    }
    const std::uint32_t expected = expected_size;
    const std::uint32_t arrived = received;
    // Cleared before the work below, so the transfer is over even if that throws; a second exit is
    // then out of turn.
    transferring.store(false, std::memory_order_release);

    // Flushed in the direction of the data, because flushing one stage may still push bytes into
    // the next.
    file_stream->flush();
    gzip_stream->flush();
    tar_stream->flush();
    const bool failed = has_failed(file_stream.get()) || has_failed(gzip_stream.get()) || has_failed(tar_stream.get());
    // These answers live in the streams, so they must be read before the chain is destroyed.
    const bool verified = file_stream->get_verifier().is_complete();
    const bool inflated = gzip_stream->is_finished();
    const bool unpacked = tar_stream->is_at_end();
    destroy_chain();

    TransferExitResult result = TransferExitResult::kSuccess;
    std::string why;
    // Only the first cause is logged, in the order of the data's path, since an early fault
    // usually brings later ones with it. With 900 of 1000 bytes received the log names the byte
    // count, not the unfinished gzip stream.
    if (failed) {
        why = "the package stream has failed";
    } else if (arrived != expected) {
        why = "received " + std::to_string(arrived) + " of " + std::to_string(expected) + " bytes";
    } else if (!verified) {
        why = "not every payload block of the header was received";
    } else if (!inflated) {
        why = "the compressed payload ends early";
    } else if (!unpacked) {
        why = "the archive has no end-of-archive marker";
    } else if (!distributor.is_manifest_seen()) {
        why = "the package holds no cluster manifest";
    }
    if (!why.empty()) {
        ara::log::LogError() << "Session " << id << ": transfer incomplete: " << why;
        result = TransferExitResult::kInsufficientData;
    }
    // Tested last and regardless of the result: a transfer that is both incomplete and has an
    // invalid manifest logs the first and throws for the second.
    if (!distributor.is_manifest_valid()) {
        throw std::invalid_argument("Package manifest is invalid");
    }
    return result;
}

} // namespace ara::ucm
