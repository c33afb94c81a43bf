/*
 * Pins down how the library's own open flags and seek directions translate to the standard stream
 * constants. Combined flags go through to_openmode(), which tests known bits one by one, while
 * convert_openmode() and to_seekdir() look up one exact value and throw when it is absent. The
 * last test covers the first use of the lookup tables from several threads.
 */
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/per/basic_operations.h"
#include "nx/testing/at_once.h"
#include "nx/testing/fresh_process.h"

namespace {

using ara::per::BasicOperations;
using Mode = BasicOperations::OpenMode;
using Direction = BasicOperations::SeekDirection;
using std::ios_base;

TEST(OpenMode, CombinationsMapToStandardModes)
{
    const std::vector<std::pair<Mode, ios_base::openmode>> table{
        {Mode::in, ios_base::in},
        {Mode::out, ios_base::out},
        {Mode::out | Mode::truncate, ios_base::out | ios_base::trunc},
        {Mode::append | Mode::binary, ios_base::app | ios_base::binary},
        {Mode::in | Mode::out | Mode::at_end, ios_base::in | ios_base::out | ios_base::ate},
        {Mode::append | Mode::binary | Mode::in | Mode::out | Mode::truncate | Mode::at_end,
         ios_base::app | ios_base::binary | ios_base::in | ios_base::out | ios_base::trunc | ios_base::ate},
        {static_cast<Mode>(0), ios_base::openmode{}},
        {static_cast<Mode>(0x40 | 0x80 | 0x04), ios_base::in}, // foreign bits ignored
    };
    for (const auto& [mode, expected] : table) {
        // The numeric mode is printed on failure to tell which table row broke.
        EXPECT_EQ(ara::per::to_openmode(mode), expected) << static_cast<unsigned>(mode);
    }
}

TEST(OpenMode, OperatorsWorkBitByBit)
{
    // The flags are single bits, 0x04 for in and 0x08 for out, so together they give 0x0C and
    // masking with out leaves 0x08.
    EXPECT_EQ(static_cast<unsigned>(Mode::in | Mode::out), 0x0CU);
    EXPECT_EQ(static_cast<unsigned>((Mode::in | Mode::out) & Mode::out), 0x08U);
    EXPECT_EQ(static_cast<unsigned>(Mode::in & Mode::out), 0U);
}

TEST(OpenMode, ConvertTakesExactlyOneFlag)
{
    EXPECT_EQ(ara::per::convert_openmode(Mode::at_end), ios_base::ate);
    // A pair of flags, no flag and an unknown bit are all absent from the table as whole keys, so
    // each must throw.
    for (const auto mode : {Mode::in | Mode::out, static_cast<Mode>(0), static_cast<Mode>(0x40)}) {
        try {
            static_cast<void>(ara::per::convert_openmode(mode));
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << static_cast<unsigned>(mode);
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "_Map_base::at");
        }
    }
}

TEST(SeekDirection, OwnNumberingMapsToStandard)
{
    EXPECT_EQ(ara::per::to_seekdir(Direction::beginning), ios_base::beg);
    EXPECT_EQ(ara::per::to_seekdir(Direction::end), ios_base::end);
    EXPECT_EQ(ara::per::to_seekdir(Direction::current), ios_base::cur);
    // End is 1 and current is 2 here, the reverse of SEEK_CUR and SEEK_END, so a plain cast in
    // place of the table would swap them.
    EXPECT_EQ(static_cast<unsigned>(Direction::end), 1U);
    try {
        static_cast<void>(ara::per::to_seekdir(static_cast<Direction>(3)));
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "_Map_base::at");
    }
}

// Accessors of different threads may use the two tables first at the same
// moment: one of each, built once and whole.
TEST(OpenMode, ThreadsThatUseTheTablesFirstAtOnceFindThemWhole)
{
    // The tables are function-local statics, built once per process. Earlier tests have already
    // used them here, so a fresh process is needed to see a first use.
    EXPECT_EQ(nx::testing::run_in_fresh_process([] {
                  return nx::testing::at_once(8, [](int, std::string& problem) {
                      if (ara::per::to_openmode(Mode::in | Mode::binary) != (ios_base::in | ios_base::binary) ||
                          ara::per::to_seekdir(Direction::current) != ios_base::cur) {
                          problem = "a table is not whole";
                      }
                      return 0;
                  });
              }),
              "");
}

} // namespace
