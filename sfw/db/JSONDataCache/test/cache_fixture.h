#pragma once

// A small service database for the cache's tests: service "media" (port
// 8080) with the resources "albums" and "artists", and service "books"
// (port 8081) with "shelf". Albums carry every attribute type, a string
// array, a reference to an artist and an array of references to artists;
// an artist may refer to another artist ("friend"), so references can form
// a cycle.

#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sfw_db_cache_test {

using Wexa::DBData::DbId;

class Media_db {
public:
    Media_db();

    Wexa::JSONDataCache::JSONDataCache& cache() { return *m_cache; }
    Wexa::DBData::ServiceMap& services() { return m_services; }

    // A new object of service/resource; its row id. The UUID is random
    // unless given.
    DbId insert(const std::string& resource, const std::string& uuid = std::string(),
                const std::string& service = "media");
    std::string uuidOf(DbId id);
    std::string uriOf(const std::string& resource, DbId id) { return "/media/" + resource + "/" + uuidOf(id); }
    // Writes one attribute through the cache's update by row id (arrays:
    // pass a ValueArrayPtr); the cache's answer.
    bool set(DbId id, const std::string& name, const Poco::Dynamic::Var& value, bool allowDelete = false);
    // The value of one attribute of a copy selected at the given depth.
    Poco::Dynamic::Var valueOf(DbId id, const std::string& name, int depth = 0);
    // Row ids that the attribute's index finds for the value.
    std::vector<DbId> indexed(const std::string& resource, const std::string& name, const Poco::Dynamic::Var& value);

private:
    Wexa::DBData::ServiceMap m_services;
    std::unique_ptr<Wexa::JSONDataCache::JSONDataCache> m_cache;
};

Wexa::DBData::AttributeValue::ValueArrayPtr cacheArray(const std::vector<Poco::Dynamic::Var>& elements);

// Every path to a member of the object ("artist.friend.id"), arrays of
// objects as "name[]".
std::set<std::string> memberPaths(const Poco::JSON::Object& object);

// Compact JSON text with "\/" written as "/".
std::string compactJson(const Poco::Dynamic::Var& json);

}  // namespace sfw_db_cache_test
