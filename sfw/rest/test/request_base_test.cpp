/*
 * Checks how a request turns a URI's query into criteria: which queries leave the path valid,
 * which criterion class a parameter ends up in, and what the accessors give for repeated, absent
 * or malformed parameters. Requests are built from a Poco::URI, from a UrlPath, or from text
 * through a small derived class. A bad query is reported through getUrlPath().isValid(), so the
 * object still exists and can be asked for its criteria. Only text whose path cannot be decoded is
 * expected to throw.
 */
#include "sfw/rest/Command/RequestBase.h"

#include "log_capture_channel.h"

#include <gtest/gtest.h>

namespace {

using namespace Wexa::Command;

bool validRequest(const std::string& uri)
{
    return RequestBase(Poco::URI(uri)).getUrlPath().isValid();
}

TEST(RequestBase, ValidityOfQueries)
{
    // Repeats are judged per parameter: a second $fields passes, a second $sortby, $expand or
    // $offset does not. A missing value fails for those last three but passes for $q. As a number
    // $expand accepts 2 and refuses 5, and "1" followed by "a" fails too. /svc/id is valid bare
    // but not with a plain parameter.
    const std::pair<std::string, bool> cases[] = {
        {"/svc/res?$fields=a&$fields=b", true},
        {"/svc/res?$sortby=a&$sortby=b", false},
        {"/svc/res?$sortby=", false},
        {"/svc/res?$expand=1&$expand=2", false},
        {"/svc/res?$expand=1&$expand=a", false},
        {"/svc/res?$expand=", false},
        {"/svc/res?$expand=5", false},
        {"/svc/res?$expand=2", true},
        {"/svc/res?$expand=owner,room", true},
        {"/svc/res?$offset=1&$offset=2", false},
        {"/svc/res?$offset=", false},
        {"/svc/res?$limit=x", false},
        {"/svc/res?$offset=-3&$limit=2", true},
        {"/svc/res?$fields=a,,b", false},
        {"/svc/id?a=1", false},
        {"/svc/spec?a=1", false},
        {"/svc/id", true},
        {"/svc/res?$q=(a%2B)%2B$", true},
        {"/svc/res?$q=", true},
        {"/svc/res?colour=%zz", false},
        {"/svc/res?$spec=1", true},
    };
    for (const auto& [uri, valid] : cases) {
        EXPECT_EQ(validRequest(uri), valid) << uri;
    }
}

TEST(RequestBase, CriteriaByClass)
{
    // The two $q values give two AnyValueSearch entries, so the comma in "a,b" does not split it.
    // $spec is kept as an ordinary attribute, after colour as in the query.
    const RequestBase request(Poco::URI("/svc/res?$fields=a&$fields=b&$limit=5&colour=red&$spec=x&$q=a,b&$q=c"));
    ASSERT_TRUE(request.getUrlPath().isValid());
    EXPECT_TRUE(request.hasFieldsCriteria());
    EXPECT_EQ(request.extractRenderCriteria<FilterParameter>().size(), 2u);
    ASSERT_TRUE(request.hasPagingCriteria());
    EXPECT_EQ(request.getFirstCriterion<Paging>()->getPagingRequestType(), Paging::LIMIT);
    const auto attributes = request.extractSearchCriteria<AttributeValueSearch>();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0]->getAttributeName(), "colour");
    EXPECT_EQ(attributes[1]->getAttributeName(), "$spec");
    EXPECT_EQ(request.extractSearchCriteria<AnyValueSearch>().size(), 2u);
    EXPECT_TRUE(request.hasFreetextCriteria());
    EXPECT_TRUE(request.hasAttributeCriteria());
    EXPECT_FALSE(request.hasSortbyCriteria());
    // A base class is no key of its own.
    EXPECT_TRUE(request.extractRenderCriteria<ExpandParameter>().empty());
    // Starts as null so that the check below proves the call has set it.
    const RequestBase::RenderCollection* stored = nullptr;
    EXPECT_TRUE(request.getRenderCriteria<FilterParameter>(stored));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->size(), 2u);
    EXPECT_FALSE(request.getRenderCriteria<SortingParameter>(stored));
}

TEST(RequestBase, RepeatedOffsetKeepsTheFirstValue)
{
    // The second $offset spoils validity, yet the criterion already read stays: the result is 4,
    // not 9.
    const RequestBase request(Poco::URI("/svc/res?$offset=4&$offset=9"));
    EXPECT_FALSE(request.getUrlPath().isValid());
    ASSERT_TRUE(request.hasPagingCriteria());
    EXPECT_EQ(request.getFirstCriterion<Paging>()->getNumberOffset(), 4);
}

TEST(RequestBase, Expansion)
{
    // "keep" shows whether the vector is touched: without $expand it must survive, while a
    // successful call replaces it instead of appending.
    std::vector<std::string> names{"keep"};
    const RequestBase none(Poco::URI("/svc/res"));
    EXPECT_EQ(none.getExpansionLevel(), 0u);
    EXPECT_FALSE(none.getExpansionProperties(names));
    EXPECT_EQ(names, std::vector<std::string>{"keep"});
    EXPECT_FALSE(none.getFirstCriterion<Paging>());
    EXPECT_FALSE(none.hasAnyCriteria());

    EXPECT_EQ(RequestBase(Poco::URI("/svc/res?$expand=2")).getExpansionLevel(), 2u);
    const RequestBase properties(Poco::URI("/svc/res?$expand=owner,room"));
    EXPECT_TRUE(properties.getExpansionProperties(names));
    EXPECT_EQ(names, (std::vector<std::string>{"owner", "room"}));
}

// The text form is open to derived requests only.
class TextRequest : public RequestBase {
public:
    explicit TextRequest(const std::string& uri) : RequestBase(uri) {}
};

TEST(RequestBase, FromTextAsFromItsUri)
{
    const TextRequest text("/svc/res?$limit=5&$sortby=a");
    EXPECT_EQ(text.getUrlPath(), UrlPath("/svc/res"));
    EXPECT_TRUE(text.getUrlPath().isValid());
    ASSERT_TRUE(text.hasPagingCriteria());
    EXPECT_EQ(text.getFirstCriterion<Paging>()->getLimit(), 5);
    EXPECT_TRUE(text.hasSortbyCriteria());
    EXPECT_FALSE(TextRequest("/svc/res?$sortby=").getUrlPath().isValid());
    EXPECT_THROW(TextRequest("/svc/%zz"), Poco::SyntaxException);
}

TEST(RequestBase, UndecodableQueryIsInvalidAndSaidAtDebug)
{
    sfw_util_test::Framework_log_capture log;
    const RequestBase request(UrlPath("/svc/res"));
    EXPECT_TRUE(request.getUrlPath().isValid());
    // Poco::URI stores the query undecoded, so the broken escape passes its constructor and only
    // fails when the parameters are read.
    const RequestBase bad(Poco::URI("/svc/res?a=%zz"));
    EXPECT_FALSE(bad.getUrlPath().isValid());
    EXPECT_EQ(log.count("Debug: Request initilisation failed due to: "), 1u);
}

}  // namespace
