/*
 * Runs one index user under concurrent load for a fixed time, then checks it from a single thread.
 * The fixed albums and their vector are set up before the threads start, so the threads share the
 * vector without a lock and change only the albums in it. A shared stop flag ends the loops, and
 * the joins come before the final lookups, so nothing changes between reading a value and
 * searching for it.
 */
#include "test_album.h"
#include "test_rounds.h"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace Wexa::Data::Base;
using sfw_data_test::Test_album;
using sfw_data_test::Test_index_user;

// Compares addresses only and never dereferences an entry.
bool contains(const std::vector<Object*>& objects, const Object* object)
{
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

// Writers change names, years and tags, readers query and render, and a
// keeper adds albums and destroys them while everything else runs. At the
// end every album is found by its current values.
TEST(IndexStress, ChangesQueriesAndLifetimesTogether)
{
    const auto duration = std::chrono::seconds(nx::testing::long_run() ? 20 : 2);
    Test_index_user user;
    constexpr int fixed = 16;
    // Held by pointer so that an album keeps its address while the vector grows.
    std::vector<std::unique_ptr<Test_album>> albums;
    for (int i = 0; i < fixed; ++i) {
        albums.push_back(std::make_unique<Test_album>("album" + std::to_string(i), 2000));
        user.add(*albums.back());
    }
    // The two counters show at the end that writers and readers really ran.
    std::atomic<bool> stop{false};
    std::atomic<long> queries{0};
    std::atomic<long> changes{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(w);
            while (!stop) {
                Test_album& album = *albums[random() % fixed];
                // One n drives all three values: 7 gives name7, 1957 and t2. Writers may pick the
                // same album, so its final values can stem from different draws.
                const int n = static_cast<int>(random() % 50);
                album.m_name.setValue("name" + std::to_string(n));
                album.m_year.setValue(int64_t(1950 + n));
                album.m_tags.setValueFromString("[\"t" + std::to_string(n % 5) + "\"]");
                ++changes;
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(100 + r);
            while (!stop) {
                const int n = static_cast<int>(random() % 50);
                // The pattern also finds name10 to name19, so both texts can hit one album.
                user.byValue("name", {"name" + std::to_string(n), "name1%"});
                user.anyValue({std::to_string(1950 + n), "t%"});
                albums[random() % fixed]->toJSON(0);
                ++queries;
            }
        });
    }
    threads.emplace_back([&] {
        std::mt19937 random(7);
        while (!stop) {
            auto passing = std::make_unique<Test_album>("passing", 2001);
            user.add(*passing);
            passing->m_name.setValue(std::string("passing") + std::to_string(random() % 3));
            if (random() % 2 == 0) {
                user.drop(*passing);
            }
            // Destroyed while still indexed half of the time.
        }
    });
    std::this_thread::sleep_for(duration);
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_GT(changes.load(), 0);
    EXPECT_GT(queries.load(), 0);
    for (auto& album : albums) {
        EXPECT_TRUE(contains(user.byValue("name", {album->m_name.getValue()}), album.get()));
        EXPECT_TRUE(contains(user.byValue("year", {std::to_string(album->m_year.getValue())}), album.get()));
        EXPECT_TRUE(contains(user.byValue("tags", {album->m_tags.toStringVector().front()}), album.get()));
    }
    // Covers both ways a passing album ends: dropped first, or destroyed while indexed.
    EXPECT_TRUE(user.byValue("name", {"passing%"}).empty());
    for (auto& album : albums) {
        user.drop(*album);
    }
}

}  // namespace
