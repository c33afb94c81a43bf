/*
 * Exercises the three file accessors against real files in a temporary directory, checking
 * returned counts, stream states, file contents and the log lines they write. Each test creates
 * its own input, drives an accessor through read, write, seek and state calls, and then compares
 * the file with the expected text. Where content is checked after a writer's block has closed, the
 * writer is already destroyed; where an accessor is still open, a flush, endl or fsync comes
 * first. Many steps depend on the position left by the previous one, so their order matters.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "configuration_helper/file_system.h"
#include "read_accessor_impl.h"
#include "read_write_accessor_impl.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "write_accessor_impl.h"

namespace {

using ara::per::ReadAccessorImpl;
using ara::per::ReadWriteAccessorImpl;
using ara::per::WriteAccessorImpl;
using Mode = ara::per::BasicOperations::OpenMode;
using Direction = ara::per::BasicOperations::SeekDirection;
using ara::log::LogLevel;
using configuration_helper::get_file_content;

// GoogleTest builds a new fixture object for every test, so neither captured log lines nor files
// are shared through these members.
class Accessor : public ::testing::Test {
protected:
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
};

TEST_F(Accessor, ReaderOfMissingFileIsFailed)
{
    // Opening an input stream on a missing file sets only the fail state, so good() and the bool
    // conversion are false while operator! and fail() are true.
    ReadAccessorImpl reader(dir.file("missing"), Mode::in);
    EXPECT_FALSE(reader.good());
    EXPECT_FALSE(static_cast<bool>(reader));
    EXPECT_TRUE(!reader);
    EXPECT_TRUE(reader.fail());
    char buffer[4];
    // Nothing was read, and the count says so.
    EXPECT_EQ(reader.read(buffer, 4), 0);
    EXPECT_TRUE(reader.fail());
}

TEST_F(Accessor, ReaderReadsSeeksAndStopsAtEnd)
{
    // The text has 11 characters, so valid offsets run from 0 to 11 and "world" starts at offset
    // 6.
    const auto path = dir.write("text", "hello world");
    ReadAccessorImpl reader(path, Mode::in);
    ASSERT_TRUE(reader.good());

    char buffer[32] = {};
    EXPECT_EQ(reader.read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(reader.tell(), std::streampos(5));

    // Five before the end of 11 characters is offset 6. The read then asks for 32, gets 5, and
    // leaves the stream both at its end and failed.
    reader.seek(-5, Direction::end);
    EXPECT_EQ(reader.read(buffer, 32), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_TRUE(reader.eof());

    // Once at the end, an absolute seek does nothing until clear().
    reader.seek(std::streampos(0));
    // The end flag is still set only because the accessor returned early: a plain seekg() would
    // have cleared it.
    EXPECT_TRUE(reader.eof());
    // This resets the end flag and the fail flag together; without it the next absolute seek would
    // be ignored and the read would return 0.
    reader.clear();
    EXPECT_TRUE(reader.good());
    reader.seek(std::streampos(6));
    EXPECT_EQ(reader.read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");

    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "ReadAccessor(" + path + ").read()"));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "ReadAccessor(" + path + ").seek()"));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "ReadAccessor(" + path + ").tell()"));
}

TEST_F(Accessor, ReaderLinesAndWords)
{
    ReadAccessorImpl reader(dir.write("lines", "first line\nsecond;third words"), Mode::in);
    std::string text;
    // The delimiter is consumed but not stored, so the next call starts at "second".
    reader.getline(text, '\n');
    EXPECT_EQ(text, "first line");
    ara::per::getline(reader, text, ';');
    EXPECT_EQ(text, "second");
    // Extraction skips leading whitespace and stops at the next one, so "third" leaves the space
    // before "words" unread.
    reader >> text;
    EXPECT_EQ(text, "third");
    reader >> text;
    EXPECT_EQ(text, "words");
    // The last word is ended by the end of the file instead of by whitespace, which is what sets
    // the end flag here.
    EXPECT_TRUE(reader.eof());
    reader.seek(0, Direction::current); // relative seeks are not blocked by the end of the file
}

TEST_F(Accessor, WriterTruncatesOrAppends)
{
    const auto path = dir.write("data", "old content");
    {
        // Out mode alone drops the old 11 characters, so the position after writing "new" is 3.
        // The block ends the writer before the content is compared, so no explicit flush is
        // needed.
        WriteAccessorImpl writer(path, Mode::out);
        EXPECT_EQ(writer.write("new", 3), 3);
        EXPECT_EQ(writer.tell(), std::streampos(3));
    }
    EXPECT_EQ(get_file_content(path), "new");
    {
        // Append keeps the existing "new" and adds both later writes behind it, whether they come
        // through write() or operator<<.
        WriteAccessorImpl writer(path, Mode::append);
        EXPECT_EQ(writer.write("+more", 5), 5);
        writer << std::string("!");
    }
    EXPECT_EQ(get_file_content(path), "new+more!");
}

TEST_F(Accessor, WriterSeeksAndOverwrites)
{
    const auto path = dir.file("seek");
    {
        // Step by step: "abcdef", then XY at offset 2 gives "abXYef" and position 4. One before
        // the end is offset 5, where Z gives "abXYeZ" and position 6. Three back is offset 3,
        // where the underscore replaces Y.
        WriteAccessorImpl writer(path, Mode::out);
        writer << std::string("abcdef");
        writer.seek(std::streampos(2));
        writer.write("XY", 2);
        writer.seek(-1, Direction::end);
        writer << std::string("Z");
        writer.seek(-3, Direction::current);
        writer << std::string("_");
    }
    EXPECT_EQ(get_file_content(path), "abX_eZ");
}

TEST_F(Accessor, EndlWritesOneLineFeedAndFlushes)
{
    const auto path = dir.file("endl");
    WriteAccessorImpl writer(path, Mode::out);
    // The manipulator form calls endl with the writer, which adds the line feed and then flushes
    // through a second manipulator call.
    writer << std::string("line") << ara::per::endl;
    // Visible in the file while the accessor is still open.
    EXPECT_EQ(get_file_content(path), "line\n");
    writer << std::string("x") << ara::per::flush;
    EXPECT_EQ(get_file_content(path), "line\nx");
    // Nothing here calls flush() directly; this line proves that the manipulator reaches the
    // member function.
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "WriteAccessor(" + path + ").flush()"));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "WriteAccessor(" + path + ").operator<<()"));
}

TEST_F(Accessor, WriterFailures)
{
    // A writer may create a missing file but not a missing directory, so this opening fails and
    // write() reports 0 characters.
    WriteAccessorImpl writer(dir.file("missing_dir/file"), Mode::out);
    EXPECT_FALSE(writer.good());
    EXPECT_EQ(writer.write("abc", 3), 0);

    WriteAccessorImpl unnamed("", Mode::out);
    unnamed.fsync();
    // The error text is taken from strerror() here too, so the check does not depend on how the C
    // library words it.
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn,
                                std::string("failed to open file for fsync : ") + std::strerror(ENOENT)));
}

TEST_F(Accessor, FsyncOfAGoodFileIsQuiet)
{
    const auto path = dir.file("durable");
    WriteAccessorImpl writer(path, Mode::out);
    writer << std::string("data");
    writer.fsync();
    // The writer is still open at this point, so the text can be in the file only if fsync() moved
    // it out of the writer's buffer.
    EXPECT_EQ(get_file_content(path), "data");
    // This prefix covers both warnings of sync_file_data(): the one for a failed open and the one
    // for a failed sync.
    EXPECT_FALSE(log.contains_prefix(LogLevel::kWarn, "failed to"));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "WriteAccessor(" + path + ").fsync()"));
}

// The state queries of every accessor kind, failed at opening and after
// clear(), and of a good one.
TEST_F(Accessor, StateQueriesOfEveryKind)
{
    // Collects all six answers so that one comparison covers them; the defaulted operator compares
    // member by member.
    struct State {
        bool good, eof, fail, bad, negated, as_bool;
        bool operator==(const State&) const = default;
    };
    // Taking the base class by reference sends each query through virtual dispatch, so the same
    // helper serves all three kinds.
    const auto state_of = [](ara::per::BasicOperations& accessor) {
        return State{accessor.good(), accessor.eof(),   accessor.fail(),
                     accessor.bad(),  !accessor,        static_cast<bool>(accessor)};
    };
    // The order is good, eof, fail, bad, negated, as_bool. A failed opening sets fail without eof
    // or bad, and the last two values follow from fail.
    const State failed{false, false, true, false, true, false};
    const State good{true, false, false, false, false, true};
    const auto existing = dir.write("existing", "data");
    // The missing parent directory is what makes the writer fail as well; with only the file
    // missing it would create it.
    const auto missing = dir.file("missing_dir/file");

    ReadAccessorImpl reader(missing, Mode::in);
    WriteAccessorImpl writer(missing, Mode::out);
    ReadWriteAccessorImpl reader_writer(missing, Mode::in | Mode::out);
    ReadAccessorImpl good_reader(existing, Mode::in);
    WriteAccessorImpl good_writer(dir.file("new"), Mode::out);
    ReadWriteAccessorImpl good_reader_writer(existing, Mode::in | Mode::out);
    const std::vector<std::pair<const char*, ara::per::BasicOperations*>> failing = {
        {"reader", &reader}, {"writer", &writer}, {"reader-writer", &reader_writer}};
    for (const auto& [kind, accessor] : failing) {
        EXPECT_TRUE(state_of(*accessor) == failed) << kind;
        // Clearing resets the state flags but opens nothing, so an accessor can report good and
        // still have no file behind it.
        accessor->clear();
        EXPECT_TRUE(state_of(*accessor) == good) << kind << " after clear()";
    }
    // The temporary vector lives until the loop ends, because the range-based for binds it
    // directly.
    for (const auto& [kind, accessor] : std::vector<std::pair<const char*, ara::per::BasicOperations*>>{
             {"reader", &good_reader}, {"writer", &good_writer}, {"reader-writer", &good_reader_writer}}) {
        EXPECT_TRUE(state_of(*accessor) == good) << kind;
    }
}

TEST_F(Accessor, ReaderWriterNeedsAnExistingFile)
{
    const auto path = dir.file("missing");
    // In combined with out never creates a file. Adding truncate, as ReaderWriterTruncateCreates
    // does, changes that.
    ReadWriteAccessorImpl accessor(path, Mode::in | Mode::out);
    EXPECT_TRUE(accessor.fail());
    char buffer[4];
    EXPECT_EQ(accessor.read(buffer, 4), 0);
    EXPECT_EQ(accessor.write("abcd", 4), 0);
    // Neither the failed opening nor the failed write may leave a file behind.
    EXPECT_FALSE(configuration_helper::file_exists(path));
}

TEST_F(Accessor, ReaderWriterSharesOnePosition)
{
    const auto path = dir.write("shared", "");
    ReadWriteAccessorImpl accessor(path, Mode::in | Mode::out);
    ASSERT_TRUE(accessor.good());
    EXPECT_EQ(accessor.tell(), std::streampos(0));

    EXPECT_EQ(accessor.write("12345", 5), 5);
    EXPECT_EQ(accessor.tell(), std::streampos(5));
    // Without this seek the read would start at offset 5, right after the written text, and find
    // nothing.
    accessor.seek(std::streampos(0));
    char buffer[16] = {};
    EXPECT_EQ(accessor.read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "12345");

    // Writing continues where reading stopped.
    accessor << std::string("678");
    // The content is read back through a separate stream, which sees only what has left this
    // accessor's buffer.
    accessor.flush();
    EXPECT_EQ(get_file_content(path), "12345678");

    // Reading past the end: the characters read, and tell reports the size.
    accessor.seek(std::streampos(6));
    EXPECT_EQ(accessor.read(buffer, 16), 2);
    EXPECT_EQ(std::string(buffer, 2), "78");
    EXPECT_TRUE(accessor.eof());
    EXPECT_EQ(accessor.tell(), std::streampos(8));

    accessor.clear();
    // The short read left the recorded position unknown, so after clear() an absolute seek is
    // needed to give reading a starting point.
    accessor.seek(std::streampos(2));
    EXPECT_EQ(accessor.read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "345");

    // The read of "345" ended at offset 5, so this moves to 3 and "ab" replaces "45", giving
    // "123ab678". One before the end is offset 7, where Z replaces the 8, and endl then extends
    // the file.
    accessor.seek(-2, Direction::current);
    accessor.write("ab", 2);
    accessor.seek(-1, Direction::end);
    accessor << std::string("Z") << ara::per::endl;
    EXPECT_EQ(get_file_content(path), "123ab67Z\n");
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "ReadWriteAccessor(" + path + ").write()"));
}

TEST_F(Accessor, ReaderWriterLinesAndWords)
{
    const auto path = dir.write("lines", "alpha beta\ngamma\n");
    ReadWriteAccessorImpl accessor(path, Mode::in | Mode::out);
    std::string text;
    // Offsets through this test: the word ends at 5, the getline at 11, just past the line feed.
    // "GAMMA" covers 11 to 15, so the next getline finds only the line feed at 16 and yields an
    // empty line.
    accessor >> text;
    EXPECT_EQ(text, "alpha");
    accessor.getline(text, '\n');
    EXPECT_EQ(text, " beta");
    accessor << std::string("GAMMA");
    accessor.getline(text, '\n');
    EXPECT_EQ(text, "");
    accessor.fsync();
    EXPECT_EQ(get_file_content(path), "alpha beta\nGAMMA\n");
}

TEST_F(Accessor, ReaderWriterTruncateCreates)
{
    const auto path = dir.file("fresh");
    ReadWriteAccessorImpl accessor(path, Mode::in | Mode::out | Mode::truncate | Mode::binary);
    ASSERT_TRUE(accessor.good());
    // The length is passed explicitly because the first byte is zero; a constructor without it
    // would stop there and produce no characters.
    const std::string binary("\0\x01\xff", 3);
    EXPECT_EQ(accessor.write(binary.data(), 3), 3);
    accessor.flush();
    EXPECT_EQ(get_file_content(path), binary);
}

} // namespace
