/*
 * Hammers shared albums from several threads for a fixed time, then sets a stop flag, joins every
 * thread and compares what the indexes find with each album's current values. The first test files
 * the albums in an index of its own, fed by property registration and element events; the second
 * searches the resource that holds them. The vectors of albums are filled before the threads start
 * and keep their size, so threads pick from them without a lock; flags and counters are atomic.
 * Exact results are asserted after the join, when no writer is left to change them.
 */
#include "sfw_album_fixture.h"
#include "test_album.h"
#include "sfw/data/Data/XObjectReference.h"
#include "test_rounds.h"

#include <Poco/Delegate.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Wexa::Data;
using namespace Wexa::Data::Base;
using sfw_data_fixture::Album;
using sfw_data_fixture::Media;
using sfw_data_test::Test_index_user;

// Stands where a resource would: indexes its albums' properties, the
// optional ones when they are first set, and listens to DataChanged.
class Album_index : public Test_index_user {
public:
    // Must run before the album's first rating is set: the rating is registered only through
    // OptionalPropertySet, so one that already exists here would stay out of the index.
    void take(Album& album)
    {
        registerPropertyAtIndex(const_cast<PropertyString*>(&album.getName()));
        registerPropertyAtIndex(&album.m_year);
        registerPropertyAtIndex(&album.m_tags);
        album.OptionalPropertySet += Poco::delegate(this, &Album_index::onOptionalSet);
        album.DataChanged += Poco::delegate(this, &Album_index::onChanged);
    }
    // Drops the listeners before the registrations, so that a rating set later is not filed again
    // for an album that is leaving. The delegates built here remove the earlier ones because Poco
    // compares target and method.
    void release(Album& album)
    {
        album.OptionalPropertySet -= Poco::delegate(this, &Album_index::onOptionalSet);
        album.DataChanged -= Poco::delegate(this, &Album_index::onChanged);
        registerless(album);
    }
    void onOptionalSet(const void*, IElementDataChangedSource::OptionalPropertySetEventPayload& payload)
    {
        registerPropertyAtIndex(payload.getSourceProperty());
    }
    // Runs on the data-change queue; the element must still be whole.
    void onChanged(const void* sender, IElementDataChangedSource::DataChangedEventPayload& payload)
    {
        const Album* album = static_cast<const Album*>(sender);
        // Compares the id read from the live element with the one the payload has carried since
        // the change; they differ if the sender is no longer the element that changed.
        if (album->getIdentification() != payload.getSourceElementId()) {
            ++mismatches;
        }
        // The result is dropped: rendering is done to read the element's properties while other
        // threads write them.
        album->toJSON(0);
        ++delivered;
    }

    // Written on the queue's thread and read by the test's thread, hence atomic.
    std::atomic<long> delivered{0};
    std::atomic<long> mismatches{0};

private:
    void registerless(Album& album)
    {
        unregisterPropertyAtIndex(const_cast<PropertyString*>(&album.getName()));
        unregisterPropertyAtIndex(&album.m_year);
        unregisterPropertyAtIndex(&album.m_tags);
        // A rating that was never set was never registered, and has no property to hand over.
        if (!album.m_rating.isNull()) {
            unregisterPropertyAtIndex(album.m_rating.getBase());
        }
    }
};

// Throws for malformed text and for JSON whose top level is not an object.
Poco::JSON::Object::Ptr parse(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Compares addresses, not ids or names: the index must return this very object.
bool contains(const std::vector<Object*>& objects, const Object* object)
{
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

// Threads update elements (one property and JSON updates), query and render
// them, and add and destroy elements with notifications still queued; no
// listener runs on a gone element, and every element is found by its
// current values at the end.
TEST(ElementStress, UpdatesQueriesRendersAndLifetimes)
{
    const auto duration = std::chrono::seconds(nx::testing::long_run() ? 20 : 2);
    // Declaration order matters: locals end in reverse, so the albums go first, then the index
    // that listens to them, then the resources they were built on.
    Media media;
    Album_index index;
    constexpr int fixed = 12;
    std::vector<std::unique_ptr<Album>> albums;
    for (int i = 0; i < fixed; ++i) {
        albums.push_back(std::make_unique<Album>(media.albums, "album" + std::to_string(i), 2000));
        index.take(*albums.back());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&, w] {
            // A fixed seed for each thread repeats its sequence of picks from run to run; how the
            // threads interleave still varies.
            std::mt19937 random(w);
            while (!stop) {
                Album& album = *albums[random() % fixed];
                // One number sets all three values: 27 gives year 1977, tag t3 and rating 3. The
                // years stay within 1950 to 1989 and the ratings within 0 to 5.
                const int n = static_cast<int>(random() % 40);
                if (random() % 2 == 0) {
                    album.updateByJSON(parse("{\"year\":" + std::to_string(1950 + n) + ",\"tags\":[\"t" +
                                             std::to_string(n % 4) + "\"],\"rating\":" + std::to_string(n % 6) +
                                             "}"));
                } else {
                    // Moves the year alone, so its index entry changes while those of the tags and
                    // the rating stay.
                    album.setProperty("year", std::to_string(1950 + n));
                }
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(50 + r);
            while (!stop) {
                const int n = static_cast<int>(random() % 40);
                // Asks for the range of years the writers use. The answers are not checked, since
                // a writer may change an album as soon as it has been found.
                index.byValue("year", {std::to_string(1950 + n)});
                index.anyValue({"t%", std::to_string(n % 6)});
                albums[random() % fixed]->toJSON(std::vector<std::string>{"tags"});
            }
        });
    }
    threads.emplace_back([&] {
        std::mt19937 random(9);
        while (!stop) {
            auto passing = std::make_unique<Album>(media.albums, "passing", 2001);
            // Taken before the rating is set below, so each pass also files an optional property
            // on its first value.
            index.take(*passing);
            passing->setProperty("year", "2002");
            passing->setProperty("rating", "3");
            if (random() % 2 == 0) {
                index.release(*passing);
            }
            // Otherwise destroyed with its listener still registered and its
            // notifications possibly still queued.
        }
    });
    std::this_thread::sleep_for(duration);
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    // Keeps the test from passing with no notification delivered, which would leave the mismatch
    // count at zero for nothing.
    EXPECT_GT(index.delivered.load(), 0);
    EXPECT_EQ(index.mismatches.load(), 0);
    for (auto& album : albums) {
        const std::string year = std::to_string(album->m_year.getValue());
        // Asks for membership, not a sole hit: several of the twelve albums may have ended on the
        // same year.
        EXPECT_TRUE(contains(index.byValue("year", {year}), album.get())) << year;
        EXPECT_TRUE(contains(index.byValue("name", {album->getName().getValue()}), album.get()));
        // An album that no JSON update happened to pick still has no rating.
        if (!album->m_rating.isNull()) {
            const std::string rating = std::to_string(album->m_rating.get()->getValue());
            EXPECT_TRUE(contains(index.byValue("rating", {rating}), album.get())) << rating;
        }
    }
    // Each passing album ended within its own pass, so no entry may remain, whether it was
    // released first or simply destroyed.
    EXPECT_TRUE(index.byValue("name", {"passing"}).empty());
    for (auto& album : albums) {
        index.release(*album);
    }
}

// Threads point albums at artists, read and query them through their
// references, copy references, add and remove artists and albums, and move
// the artists' resource between two URIs, so that targets end while
// references to them are read, copied, resolved and ending.
// No report under the sanitizers, and at the end every album is found by its
// current values, its artist among them.
TEST(ElementStress, ReferencesWhileTheirTargetsEnd)
{
    const auto duration = std::chrono::seconds(nx::testing::long_run() ? 20 : 2);
    Media media;
    constexpr int artists = 6;
    constexpr int fixed = 10;
    std::vector<std::string> ids;
    for (int i = 0; i < artists; ++i) {
        // The index completes the last group of the UUID, so it must stay a single digit. The
        // round trip through Poco::UUID gives the text form used in the URIs and queries below.
        ids.push_back(Poco::UUID(Poco::UUID("6f1c2d3e-0000-4000-8000-00000000000" + std::to_string(i))).toString());
    }
    std::vector<Element::Ptr> albums;
    for (int i = 0; i < fixed; ++i) {
        albums.push_back(new Album(media.albums, "album" + std::to_string(i), 2000));
        ASSERT_TRUE(media.albums.take(albums.back()).isSuccess());
    }
    // Wraps any random number onto the artists: 14 names ids[2], as 14 % 6 is 2. The artist need
    // not exist at that moment.
    auto uriOf = [&](unsigned i) { return "/media/artists/" + ids[i % artists]; };
    std::atomic<bool> stop{false};
    std::atomic<long> resolved{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        std::mt19937 random(1);
        while (!stop) {
            const int i = static_cast<int>(random() % artists);
            // Only this thread adds or removes artists, so the answer still holds at the next
            // call. An artist comes back as a new object with its old id, which lets references
            // that kept a placeholder resolve again.
            if (media.artists.hasElement(Poco::UUID(ids[i]))) {
                media.artists.removeElement(Poco::UUID(ids[i]));
            } else {
                media.artists.take(new sfw_data_fixture::Artist(media.artists, "artist" + std::to_string(i),
                                                                Poco::UUID(ids[i])));
            }
        }
    });
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(10 + w);
            while (!stop) {
                Element& album = *albums[random() % fixed];
                const unsigned n = random();
                if (random() % 2 == 0) {
                    album.setProperty("artist", uriOf(n));
                } else {
                    album.updateByJSON(parse("{\"artist\":\"" + uriOf(n) + "\",\"year\":" +
                                             std::to_string(1950 + n % 40) + "}"));
                }
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(20 + r);
            while (!stop) {
                const Album& album = static_cast<const Album&>(*albums[random() % fixed]);
                album.toJSON(1);
                if (album.m_artist.isResolvedReference()) {
                    ++resolved;
                }
                // The copy is made while the target may be ending, and its own end at the close of
                // the pass can meet that too.
                const XObjectReference copy(album.m_artist.getPropertyValue());
                copy.identity();
                // getValue throws when there is neither target nor placeholder. The writers only
                // set artists and never clear them, and an ended target leaves a placeholder, so a
                // reference seen with a value keeps one. The pointer is compared but not followed,
                // as the target may end at any time.
                if (!album.m_artist.isNull()) {
                    EXPECT_NE(album.m_artist.getValue(), nullptr);  // read by both reader threads at once
                }
                IndexGenericValueQuery query;
                query.key = "artist";
                query.values = {ids[random() % artists], "artist%"};
                ElementQueryResult found;
                media.albums.findElements(query, found);
            }
        });
    }
    // The artists move between two URIs while references resolve through
    // them, and the whole service renders meanwhile. The move back goes
    // through the service, whose lock comes before the resource's.
    threads.emplace_back([&] {
        const std::string id = media.artists.getId().getValue().toString();
        bool moved = false;
        while (!stop) {
            // The first pass moves to /media/singers through the resource, the second back to
            // /media/artists through the service, and so on. Id and name stay the same throughout.
            moved = !moved;
            const Poco::JSON::Object::Ptr json = parse(R"({"description":"d","id":")" + id +
                                                       R"(","name":"artists","uri":"/media/)" +
                                                       (moved ? "singers" : "artists") + "\"}");
            if (moved) {
                media.artists.initResourceFromJSON(json);
            } else {
                EXPECT_TRUE(media.service.initResourceFromJSON(json));
            }
            media.service.getDataAsJSON(true, 1);
        }
        // The loop may stop after a move to /media/singers; this puts back the URI that the
        // albums' references name before the final checks.
        media.artists.initResourceFromJSON(
            parse(R"({"description":"d","id":")" + id + R"(","name":"artists","uri":"/media/artists"})"));
    });
    threads.emplace_back([&] {
        std::mt19937 random(30);
        while (!stop) {
            Element::Ptr passing = new Album(media.albums, "passing", 2001);
            // Set before the album joins the resource, so it arrives with a reference already in
            // place. The local pointer keeps the album alive until the pass ends, after its
            // removal.
            passing->setProperty("artist", uriOf(random()));
            media.albums.take(passing);
            media.albums.removeElement(passing->getIdentification());
        }
    });
    std::this_thread::sleep_for(duration);
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    // Without one resolved reference the readers would have seen placeholders alone, and no ending
    // target would have been exercised.
    EXPECT_GT(resolved.load(), 0);
    for (const Element::Ptr& element : albums) {
        const Album& album = static_cast<const Album&>(*element);
        auto findBy = [&](const std::string& key, const std::string& value) {
            IndexGenericValueQuery query;
            query.key = key;
            query.values = {value};
            ElementQueryResult found;
            media.albums.findElements(query, found);
            // Exactly one hit: zero means a lost entry, two the same album listed twice.
            return std::count(found.begin(), found.end(), element) == 1;
        };
        EXPECT_TRUE(findBy("year", std::to_string(album.m_year.getValue())));
        EXPECT_TRUE(findBy("name", album.getName().getValue()));
        // One snapshot, so that presence and id belong together. A placeholder has an id as well,
        // so the search must succeed even if the artist is gone at the end.
        const XObjectReference::Identity artist = album.m_artist.getPropertyValue().identity();
        if (artist.present) {
            EXPECT_TRUE(findBy("artist", artist.id.toString())) << artist.id.toString();
        }
    }
    ElementQueryResult passing;
    IndexGenericValueQuery query;
    query.key = "name";
    query.values = {"passing"};
    media.albums.findElements(query, passing);
    // Every passing album was removed in the pass that added it, so a hit would be an entry left
    // behind by a removal.
    EXPECT_TRUE(passing.empty());
}

}  // namespace
