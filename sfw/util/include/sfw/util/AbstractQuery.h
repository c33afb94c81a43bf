#ifndef SFW_UTIL_ABSTRACTQUERY_H
#define SFW_UTIL_ABSTRACTQUERY_H

namespace Wexa {
namespace Util {

// A query over a container: a function object that the data model and the
// data-query library pass around by base class.
template <class Container, class Result>
class AbstractQuery {
public:
    using container_type = Container;
    using result_type = Result;

    virtual Result operator()(const Container& input) const = 0;
    virtual ~AbstractQuery() = default;
};

// A query whose result is a narrowed container of the same type.
template <class Container>
class AbstractFilter : public AbstractQuery<Container, Container> {
};

}  // namespace Util
}  // namespace Wexa

#endif
