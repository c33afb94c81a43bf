#include "media_catalogue.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <stdexcept>

namespace sfw_example {

namespace {

// Albums name their artist by the artist's element URI; the reference
// resolves through the service on each read.
const char* const kArtists = R"([
  {"id":"00000000-0000-4000-8000-0000000000a1","name":"Ramones","country":"US"},
  {"id":"00000000-0000-4000-8000-0000000000a2","name":"The Beatles","country":"UK"},
  {"id":"00000000-0000-4000-8000-0000000000a3","name":"Daft Punk","country":"FR"}
])";

const char* const kAlbums = R"([
  {"id":"00000000-0000-4000-8000-0000000000b1","name":"Ramones","year":1976,"tags":["punk"],
   "rating":4,"artist":"/media/artists/00000000-0000-4000-8000-0000000000a1"},
  {"id":"00000000-0000-4000-8000-0000000000b2","name":"Rocket to Russia","year":1977,"tags":["punk"],
   "artist":"/media/artists/00000000-0000-4000-8000-0000000000a1"},
  {"id":"00000000-0000-4000-8000-0000000000b3","name":"Abbey Road","year":1969,"tags":["rock","pop"],
   "rating":5,"artist":"/media/artists/00000000-0000-4000-8000-0000000000a2"},
  {"id":"00000000-0000-4000-8000-0000000000b4","name":"Revolver","year":1966,"tags":["rock"],
   "artist":"/media/artists/00000000-0000-4000-8000-0000000000a2"},
  {"id":"00000000-0000-4000-8000-0000000000b5","name":"Random Access Memories","year":2013,
   "tags":["electronic"],"rating":4,"artist":"/media/artists/00000000-0000-4000-8000-0000000000a3"},
  {"id":"00000000-0000-4000-8000-0000000000b6","name":"Discovery","year":2001,"tags":["electronic","house"],
   "artist":"/media/artists/00000000-0000-4000-8000-0000000000a3"}
])";

void load(sfw_data_fixture::Media_service& service, const std::string& resource, const char* text)
{
    Poco::JSON::Parser parser;
    const Poco::JSON::Array::Ptr data = parser.parse(text).extract<Poco::JSON::Array::Ptr>();
    if (!service.initResourceDataFromJSON(resource, data)) {
        throw std::runtime_error("the " + resource + " of the catalogue were refused");
    }
}

} // namespace

std::unique_ptr<sfw_data_fixture::Media> load_media_catalogue()
{
    auto media = std::make_unique<sfw_data_fixture::Media>();
    load(media->service, "artists", kArtists);
    load(media->service, "albums", kAlbums);
    return media;
}

} // namespace sfw_example
