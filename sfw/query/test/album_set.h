#pragma once

// The media fixture with a known set of albums for the data query tests:
// names whose byte order differs from their ids' order (mixed case, digits,
// a UTF-8 letter), years with ties, a rating on every third album; and the
// helpers that ask a query and read its answer.

#include "sfw/query/Command/DataQuery.h"
#include "sfw_album_fixture.h"

#include <Poco/JSON/Stringifier.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace sfw_query_test {

struct Album_row {
    std::string id;
    std::string name;
    int64_t year;
};

inline std::vector<Album_row> album_rows()
{
    static const char* const names[] = {
        "Abbey Road", "abbey road", "Zebra",      "zoo",        "\xc3\x89" "clair", "10 Songs",      "9 Songs",
        "Blue",       "blue train", "Kind of Blue", "Thriller", "Rumours",          "Back in Black", "Hotel California",
        "Led Zeppelin IV", "Purple Rain", "Nevermind", "OK Computer", "Revolver", "The Wall", "Abba Gold",
        "Born to Run", "Ramones", "Raw Power", "Random Access Memories", "_underscore"};
    std::vector<Album_row> rows;
    for (int i = 0; i < 26; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", static_cast<unsigned>((i * 17) % 26 + 1),
                      static_cast<unsigned>(i));
        rows.push_back(Album_row{id, names[i], 1960 + (i * 7) % 13});
    }
    return rows;
}

struct Album_set {
    explicit Album_set(std::vector<Album_row> wanted = album_rows()) : rows(std::move(wanted))
    {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto* album = new sfw_data_fixture::Album(media.albums, rows[i].name, rows[i].year, Poco::UUID(rows[i].id));
            Wexa::Data::Element::Ptr element(album);
            if (i % 3 == 0) {
                album->m_rating.setValueFromString(std::to_string(i % 5));
            }
            media.albums.take(element);
            albums.push_back(element);
        }
    }

    sfw_data_fixture::Media media;
    std::vector<Album_row> rows;
    Wexa::Data::ElementQueryResult albums;
};

inline Wexa::Command::QueryResponse ask(const Wexa::Data::Service& service, const std::string& target,
                                        const Wexa::Command::ElementAccessFilterPtr& filter = {})
{
    const Wexa::Command::RequestBase request{Poco::URI(target)};
    return Wexa::Command::DataQuery::apply(service, request, filter);
}

inline std::string json_text(const Poco::Dynamic::Var& value)
{
    std::ostringstream out;
    Poco::JSON::Stringifier::condense(value, out);
    return out.str();
}

// The "name" of every object of the answer's data array.
inline std::vector<std::string> names_of(const Wexa::Command::QueryResponse& response)
{
    std::vector<std::string> names;
    const auto object = response.getResponseObject();
    if (object.isNull() || !object->hasData()) {
        return names;
    }
    const auto data = object->getDataAsJsonArray();
    if (data.isNull()) {
        return names;
    }
    for (std::size_t i = 0; i < data->size(); ++i) {
        names.push_back(data->getObject(static_cast<unsigned>(i))->getValue<std::string>("name"));
    }
    return names;
}

}  // namespace sfw_query_test
