#pragma once

// The state machine that unpacks a tar archive, one 512-byte block at a
// time, below a stage directory:
//
//   wait header --regular file, size > 0--> inflating --last block--> wait header
//   wait header --second zero block--> done ("end of archive")
//   wait header --bad checksum / unsupported kind / second pax header /
//                 unsafe name--> done (named by the reason)
//
// Only regular files and directories are unpacked. Links, devices, GNU long
// names and every other kind end the archive as "bad header", and so does a
// name that is absolute or has a ".." component: nothing of an archive can
// land outside its directory. Every way to "done" except the end-of-archive
// marker throws, so that the stream feeding the blocks fails and the
// transfer with it; a member that cannot be fully written throws too.
//
// Each regular file is announced twice on the inflater's publisher:
// "file_header_received" before it is written (an observer may then name
// another target directory) and "file_inflated" once it is written and
// closed.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/member_file.h"
#include "service/publisher.h"

namespace ara::ucm::pkg {

inline constexpr std::size_t tar_block_size = 512;
using Tar_block = std::array<std::uint8_t, tar_block_size>;

inline constexpr const char* file_header_received_event = "file_header_received";
inline constexpr const char* file_inflated_event = "file_inflated";
inline constexpr const char* end_of_archive_reason = "end of archive";

enum class Tar_kind : std::uint8_t { regular = 0, directory = 1, extended_header = 2, other = 3 };

struct Tar_header {
    std::string name;
    std::uint64_t size = 0;
    Tar_kind kind = Tar_kind::other;
};

// Checksum of a header block: the stored octal value against the unsigned
// sum of all other bytes plus eight spaces for the checksum field itself. A
// block whose other bytes add up to 0 is never valid.
bool has_valid_checksum(const Tar_block& block);
// The fields this unpacker uses; nullopt when the size field holds a
// character that is not an octal digit. A POSIX ustar name prefix is joined
// in front of the name.
std::optional<Tar_header> parse_tar_header(const Tar_block& block);
// False for an empty, absolute or ".."-containing name.
bool is_safe_member_name(const std::string& name);

struct Tar_event_data final : Event_data {
    Tar_event_data(const Tar_block& data, std::string directory) : block(data), stage_directory(std::move(directory)) {}
    Tar_block block;
    std::string stage_directory;
};

struct File_ready_to_write final : Event_data {
    explicit File_ready_to_write(std::string name) : file_name(std::move(name)) {}
    std::string file_name;
    // Empty when published; an observer may set it.
    std::string target_directory;
};

struct File_available final : Event_data {
    explicit File_available(std::string written) : path(std::move(written)) {}
    std::string path;
};

class State_wait_header final : public State {
public:
    State_wait_header() : State("wait header") {}
    std::unique_ptr<State> get_next_state(const std::shared_ptr<Event_data>& data) override;

private:
    void reset();

    // The pax header (if any) and the header block, never the pax data:
    // their records are not used, so they are counted and skipped.
    std::vector<Tar_block> collected;
    std::uint8_t zero_blocks = 0;
    std::uint64_t extended_blocks_left = 0;
};

class State_inflating final : public State {
public:
    State_inflating(Tar_header header, std::string target_directory);
    ~State_inflating() override;
    std::unique_ptr<State> get_next_state(const std::shared_ptr<Event_data>& data) override;

private:
    void on_entry(const State_machine& machine);
    void on_exit(const State_machine& machine) const;
    std::string member_path() const;
    void count_written();

    Tar_header header;
    std::uint64_t blocks_left;
    std::size_t last_block_length;
    std::unique_ptr<Member_file> file;
    std::string target_directory;
    std::uint64_t written = 0;
    std::uint64_t counted = 0;
};

class State_done_or_error final : public State {
public:
    explicit State_done_or_error(std::string reason) : State(std::move(reason)) {}
    std::unique_ptr<State> get_next_state(const std::shared_ptr<Event_data>&) override { return nullptr; }
};

class Tar_inflater final : public State_machine {
public:
    explicit Tar_inflater(std::string stage_directory);

    // Throws std::runtime_error when the block ends the archive with an
    // error, and passes on file-system and observer errors.
    void process_block(const Tar_block& block);
    void publish(const std::string& event, const std::shared_ptr<Event_data>& data) const;

    void attach(const std::string& event, std::unique_ptr<Observer> observer);
    std::unique_ptr<Observer> detach(const std::string& event, const std::string& observer);

    // The end-of-archive marker has been read.
    bool is_at_end() const;
    const std::string& get_stage_directory() const { return stage_directory; }

private:
    std::string stage_directory;
    mutable Publisher publisher;
};

} // namespace ara::ucm::pkg
