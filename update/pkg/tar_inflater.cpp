/*
 * Unpacks an archive fed block by block into files and folders, with a state machine that waits
 * for a header, copies the member's data and waits again. process_block wraps a block and the
 * stage folder in an event for the current state, whose get_next_state gives the following state,
 * or nullptr to stay. A member's checksum, kind, size digits and full name are checked before
 * anything is made on disk for it. Observers hear of a file before its first byte, when they can
 * still move it, and again after it is closed. Once an error or the end marker is reached, later
 * blocks are dropped.
 */
#include "pkg/tar_inflater.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "fs/file.h"
#include "fs/path.h"
#include "service/usage_reporting.h"

namespace ara::ucm::pkg {

namespace {

// Byte positions inside a header block. The last field ends at 345 + 155 = 500, so the readers
// below stay within the 512 bytes.
constexpr std::size_t name_offset = 0;
constexpr std::size_t name_size = 100;
constexpr std::size_t size_offset = 124;
constexpr std::size_t size_size = 12;
constexpr std::size_t checksum_offset = 148;
constexpr std::size_t checksum_size = 8;
constexpr std::size_t type_offset = 156;
constexpr std::size_t magic_offset = 257;
constexpr std::size_t prefix_offset = 345;
constexpr std::size_t prefix_size = 155;

// Characters up to the first NUL or space, or the end of the field. Nothing
// else is checked here: the checksum comparison needs the value as stored.
std::uint64_t read_octal(const Tar_block& block, std::size_t offset, std::size_t size)
{
    // Twelve octal digits take 36 bits, so a size cannot overflow here: "00000001274" gives 512 +
    // 128 + 56 + 4 = 700.
    std::uint64_t value = 0;
    for (std::size_t i = offset; i < offset + size && block[i] != 0 && block[i] != ' '; ++i) {
        value = value * 8 + static_cast<std::uint64_t>(block[i] - '0');
    }
    return value;
}

// Stops where read_octal stops, so it judges just the characters that function uses. A field that
// starts with NUL or a space passes and reads as 0.
bool is_octal(const Tar_block& block, std::size_t offset, std::size_t size)
{
    for (std::size_t i = offset; i < offset + size && block[i] != 0 && block[i] != ' '; ++i) {
        if (block[i] < '0' || block[i] > '7') {
            return false;
        }
    }
    return true;
}

// A name that fills its field has no NUL behind it, so the search is bounded by the field size.
std::string read_text(const Tar_block& block, std::size_t offset, std::size_t size)
{
    const auto* begin = reinterpret_cast<const char*>(block.data() + offset);
    return {begin, ::strnlen(begin, size)};
}

bool is_zero_block(const Tar_block& block)
{
    return std::all_of(block.begin(), block.end(), [](std::uint8_t byte) { return byte == 0; });
}

// A regular file is marked by a NUL byte or by '0'. Anything not listed, such as a link or the
// global pax header 'g', ends the archive.
Tar_kind kind_of(std::uint8_t flag)
{
    switch (flag) {
    case 0:
    case '0':
        return Tar_kind::regular;
    case '5':
        return Tar_kind::directory;
    case 'x':
        return Tar_kind::extended_header;
    default:
        return Tar_kind::other;
    }
}

// The reference points into the event, so it holds only as long as the caller keeps `data`.
const Tar_event_data& tar_event(const std::shared_ptr<Event_data>& data)
{
    const auto* event = dynamic_cast<const Tar_event_data*>(data.get());
    if (event == nullptr) {
        throw std::runtime_error("Tar_inflater: the tar state machine takes only tar blocks");
    }
    return *event;
}

// Makes the folders of a member's name below `directory` that the archive
// has no entries of its own for (ordinary archives often list only files).
// The name is already known to hold no ".." and not to be absolute; each
// folder on the way must be a real folder, never a symbolic link or a file,
// so nothing is ever made outside `directory`. With `with_last` the last
// component is a folder too.
void make_member_folders(const std::string& directory, const std::string& name, bool with_last)
{
    // "a/b/c" makes a and a/b, and also a/b/c with `with_last`. In "x/y/" the rest is empty after
    // y, so the trailing slash adds nothing.
    std::string path = directory;
    std::string_view rest(name);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos && !with_last) {
            return;
        }
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (component.empty() || component == ".") {
            continue;
        }
        // Each level is checked or made before the next one is looked at below it.
        path = fs::Path(path, std::string(component)).to_string();
        const fs::File folder(path);
        if (!folder.exists()) {
            folder.create_directory();
        } else if (!folder.is_directory()) {
            throw std::runtime_error("Tar_inflater: not a folder: " + path);
        }
    }
}

} // namespace

bool has_valid_checksum(const Tar_block& block)
{
    const std::uint64_t stored = read_octal(block, checksum_offset, checksum_size);
    std::uint64_t sum = 0;
    bool field_set = false;
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (i >= checksum_offset && i < checksum_offset + checksum_size) {
            field_set = field_set || block[i] != 0;
            continue;
        }
        sum += block[i];
    }
    // A zero block would otherwise match its stored 0 and pass as a regular file, and the end
    // marker would never be seen.
    if (sum == 0) {
        return false;
    }
    // The writer sums the block while this field holds eight spaces, which adds 8 * 32 = 256. If
    // the field is all zero bytes, the stored 0 cannot equal the sum, which is above 0 here.
    if (field_set) {
        sum += 8 * ' ';
    }
    return sum == stored;
}

std::optional<Tar_header> parse_tar_header(const Tar_block& block)
{
    // Must come before read_octal, which would turn other characters into some number. GNU's
    // binary sizes set the top bit of the first byte and are refused here as well.
    if (!is_octal(block, size_offset, size_size)) {
        return std::nullopt;
    }
    Tar_header header;
    header.name = read_text(block, name_offset, name_size);
    // POSIX ustar keeps the leading directories of a long name in a prefix
    // field; old-style and GNU headers use those bytes for other things, so
    // only the exact POSIX magic counts.
    if (std::memcmp(block.data() + magic_offset, "ustar\0", 6) == 0) {
        const std::string prefix = read_text(block, prefix_offset, prefix_size);
        if (!prefix.empty()) {
            header.name = prefix + "/" + header.name;
        }
    }
    header.size = read_octal(block, size_offset, size_size);
    header.kind = kind_of(block[type_offset]);
    return header;
}

// Compares whole components: "a..b" passes, while "sub/../../canary" fails at its second one. The
// caller passes the name with its prefix joined, so a ".." in the prefix is found too.
bool is_safe_member_name(const std::string& name)
{
    if (name.empty() || name.front() == '/') {
        return false;
    }
    std::string_view rest(name);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        if (component == "..") {
            return false;
        }
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    return true;
}

// Needed after a member that does not leave this state: a leftover header would make the next pax
// header an "extra header".
void State_wait_header::reset()
{
    collected.clear();
    zero_blocks = 0;
    extended_blocks_left = 0;
}

std::unique_ptr<State> State_wait_header::get_next_state(const std::shared_ptr<Event_data>& data)
{
    const auto& event = tar_event(data);
    const Tar_block& block = event.block;
    // Pax data is skipped unread, since its bytes could look like a header or a zero block.
    if (extended_blocks_left > 0) {
        --extended_blocks_left;
        return nullptr;
    }
    std::string result;
    if (has_valid_checksum(block)) {
        switch (kind_of(block[type_offset])) {
        case Tar_kind::regular:
        case Tar_kind::directory:
            collected.push_back(block);
            result = "inflating";
            break;
        case Tar_kind::extended_header:
            if (collected.empty()) {
                const auto header = parse_tar_header(block);
                if (!header) {
                    result = "bad header";
                    break;
                }
                // Rounds up to whole blocks: 600 bytes take 2, and 0 bytes take none, so the next
                // block is already a header.
                extended_blocks_left = (header->size + tar_block_size - 1) / tar_block_size;
                collected.push_back(block);
            } else {
                result = "extra header";
            }
            break;
        case Tar_kind::other:
            result = "bad header";
            break;
        }
    } else if (is_zero_block(block)) {
        // Zero blocks get here because has_valid_checksum refuses them. One alone changes nothing;
        // the second ends the archive.
        ++zero_blocks;
    } else {
        result = "bad checksum";
    }
    if (zero_blocks > 1) {
        result = end_of_archive_reason;
    }
    if (result.empty()) {
        return nullptr;
    }
    if (result != "inflating") {
        return std::make_unique<State_done_or_error>(result);
    }
    // The member's own header is the last one collected; a pax header, if any, stands before it.
    const auto header = parse_tar_header(collected.back());
    if (!header || !is_safe_member_name(header->name)) {
        return std::make_unique<State_done_or_error>("bad header");
    }
    if (header->kind == Tar_kind::directory) {
        make_member_folders(event.stage_directory, header->name, true);
        reset();
        return nullptr;
    }
    // An empty file is neither made nor announced. State_inflating needs at least one block, as
    // its unsigned countdown would wrap from 0.
    if (header->size == 0) {
        reset();
        return nullptr;
    }
    return std::make_unique<State_inflating>(*header, event.stage_directory);
}

// For 1500 bytes there are 3 blocks with 476 bytes in the last; for 1024 there are 2, the last one
// full. The callbacks capture `this`, so the object must stay at its address.
State_inflating::State_inflating(Tar_header member, std::string directory)
    : State(
          "inflating", [this](const State_machine& machine) { on_entry(machine); },
          [this](const State_machine& machine) { on_exit(machine); }),
      header(std::move(member)),
      blocks_left((header.size + tar_block_size - 1) / tar_block_size),
      last_block_length(header.size % tar_block_size == 0 ? tar_block_size : header.size % tar_block_size),
      target_directory(std::move(directory))
{}

State_inflating::~State_inflating()
{
    // A member cut short keeps what arrived, as a file stream would on
    // closing; its transfer has failed anyway.
    if (file) {
        // An exception that leaves a destructor ends the program.
        try {
            file->close();
        } catch (const std::runtime_error&) {
        }
    }
    count_written();
}

void State_inflating::count_written()
{
    // Bytes that reached the disk are booked even when the member fails
    // later: they were written all the same.
    const std::uint64_t written = file ? file->get_written() : 0;
    // Books only the growth since the last call, so the destructor adds nothing for a total
    // already booked.
    if (written > counted) {
        Io_stats::get_instance().add_written_bytes(written - counted);
        counted = written;
    }
}

std::string State_inflating::member_path() const
{
    return fs::Path(target_directory, header.name).to_string();
}

// Publishes the member before its file is opened, then reads back what an observer put into the
// shared event. An empty answer keeps the stage folder.
void State_inflating::on_entry(const State_machine& machine)
{
    const auto& inflater = dynamic_cast<const Tar_inflater&>(machine);
    const auto ready = std::make_shared<File_ready_to_write>(header.name);
    inflater.publish(file_header_received_event, ready);
    if (!ready->target_directory.empty()) {
        target_directory = ready->target_directory;
        fs::File(target_directory).create_directories();
    }
}

// get_next_state closes the file before it hands over the next state, so the announced file is
// complete.
void State_inflating::on_exit(const State_machine& machine) const
{
    const auto& inflater = dynamic_cast<const Tar_inflater&>(machine);
    inflater.publish(file_inflated_event, std::make_shared<File_available>(member_path()));
}

std::unique_ptr<State> State_inflating::get_next_state(const std::shared_ptr<Event_data>& data)
{
    const auto& event = tar_event(data);
    // Opened with the first data block rather than in the constructor, because on_entry may still
    // change the target folder.
    if (!file) {
        make_member_folders(target_directory, header.name, false);
        file = std::make_unique<Member_file>(member_path());
    }
    // Leaves out the padding: a 700-byte member writes 512 and then 188 bytes.
    const std::size_t length = blocks_left == 1 ? last_block_length : tar_block_size;
    file->write(event.block.data(), length);
    if (--blocks_left > 0) {
        return nullptr;
    }
    file->close();
    count_written();
    return std::make_unique<State_wait_header>();
}

Tar_inflater::Tar_inflater(std::string directory)
    : State_machine(std::make_unique<State_wait_header>()), stage_directory(std::move(directory))
{
    publisher.register_event(file_header_received_event);
    publisher.register_event(file_inflated_event);
}

void Tar_inflater::process_block(const Tar_block& block)
{
    if (dynamic_cast<const State_done_or_error*>(&get_state()) != nullptr) {
        // Padding after the end-of-archive marker; nothing is read after an
        // error either, since that error has already failed the stream.
        return;
    }
    process_event(std::make_shared<Tar_event_data>(block, stage_directory));
    // Read again after the event, which may have replaced the state object. The name of a final
    // state is its reason.
    const State& state = get_state();
    if (dynamic_cast<const State_done_or_error*>(&state) != nullptr && state.name != end_of_archive_reason) {
        throw std::runtime_error("Tar_inflater: " + state.name);
    }
}

// Const because the states get the machine as a const reference; the publisher is mutable for
// this.
void Tar_inflater::publish(const std::string& event, const std::shared_ptr<Event_data>& data) const
{
    publisher.notify(event, data);
}

void Tar_inflater::attach(const std::string& event, std::unique_ptr<Observer> observer)
{
    publisher.attach(event, std::move(observer));
}

std::unique_ptr<Observer> Tar_inflater::detach(const std::string& event, const std::string& observer)
{
    return publisher.detach(event, observer);
}

// An error ends in the same state type, so the reason has to be compared too.
bool Tar_inflater::is_at_end() const
{
    const State& state = get_state();
    return dynamic_cast<const State_done_or_error*>(&state) != nullptr && state.name == end_of_archive_reason;
}

} // namespace ara::ucm::pkg
