#ifndef SFW_REST_COMMAND_QUERY_QUERYPARAMETER_H
#define SFW_REST_COMMAND_QUERY_QUERYPARAMETER_H

// The root of the query criteria: the validity flag every criterion carries,
// and the two family markers that keep the criteria that shape returned
// data (render) apart from those that select items (search).

namespace Wexa {
namespace Command {

class QueryParameter {
public:
    QueryParameter() = default;
    QueryParameter(const QueryParameter&) = default;
    QueryParameter& operator=(const QueryParameter&) = default;
    virtual ~QueryParameter() = default;

    bool isValid() const { return m_valid; }

protected:
    bool m_valid = true;
};

class RenderCriterion : public QueryParameter {
public:
    ~RenderCriterion() override = default;
};

class SearchCriterion : public QueryParameter {
public:
    ~SearchCriterion() override = default;
};

}  // namespace Command
}  // namespace Wexa

#endif
