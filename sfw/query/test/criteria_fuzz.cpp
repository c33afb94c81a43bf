// Query criteria from fuzzed bytes through a data query over 26 albums, one
// with a text year: the first byte picks the path (collection, element,
// service, other resource) and whether the access filter runs, the rest is
// the query. Nothing may leave the query as an exception; a collection page
// holds at most the elements there are and at most 100, and its total
// counts no element twice.

#include "album_set.h"

#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Text_year_album : public Wexa::Data::Element {
public:
    explicit Text_year_album(Wexa::Data::AbstractResource& resource)
        : Element(sfw_data_fixture::Album::TYPE_NAME, &resource, Wexa::Data::Base::PropertyValueString("Text year"),
                  Wexa::Data::Base::PropertyValueUuid(Poco::UUIDGenerator::defaultGenerator().createRandom())),
          m_year("year", this, Wexa::Data::Base::PropertyValueString("nineteen"))
    {
    }
    ~Text_year_album() override { releaseElement(); }

    Wexa::Data::Base::PropertyString m_year;
};

// Every other element.
class Every_other : public Wexa::Command::ElementAccessFilter {
public:
    Wexa::Data::ElementQueryResult operator()(const Wexa::Data::ElementQueryResult& input) const override
    {
        Wexa::Data::ElementQueryResult out;
        for (std::size_t i = 0; i < input.size(); i += 2) {
            out.push_back(input[i]);
        }
        return out;
    }
};

struct Fuzz_media {
    Fuzz_media() { set.media.albums.take(Wexa::Data::Element::Ptr(new Text_year_album(set.media.albums))); }
    sfw_query_test::Album_set set;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static Fuzz_media media;
    static const Wexa::Command::ElementAccessFilterPtr filter(new Every_other());
    const std::string paths[] = {"/media/albums", "/media/albums/" + media.set.rows[3].id, "/media", "/media/artists"};
    const std::string target =
        paths[data[0] % 4] + "?" + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    Poco::URI uri;
    try {
        uri = Poco::URI(target);
    } catch (const Poco::Exception&) {
        return 0;  // not a URI: refused before any query
    }
    const Wexa::Command::RequestBase request(uri);
    const Wexa::Command::QueryResponse response = Wexa::Command::DataQuery::apply(
        media.set.media.service, request, (data[0] & 4) != 0 ? filter : Wexa::Command::ElementAccessFilterPtr());
    if (response.getOperationResult() != Wexa::Command::OK || response.getType() != Wexa::Command::QueryResponse::RESPONSE_OBJ ||
        data[0] % 4 != 0) {
        return 0;
    }
    const auto object = response.getResponseObject();
    const auto page = object->hasData() ? object->getDataAsJsonArray() : Poco::JSON::Array::Ptr();
    if (!page.isNull() && (page->size() > 27 || page->size() > Wexa::Command::Paging::PAGING_LIMIT_MAX)) {
        std::abort();
    }
    const auto paging = object->getPaging();
    if (!paging.isNull() && paging->has("total") && paging->getValue<Poco::Int64>("total") > 27) {
        std::abort();
    }
    return 0;
}
