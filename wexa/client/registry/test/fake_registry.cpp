#include "registry/test/fake_registry.h"

#include <utility>

namespace wexa::test {

FakeRegistry::FakeRegistry(std::vector<std::string> arguments)
    : FakeServer(WEXACLI_FAKE_REGISTRY, std::move(arguments))
{
}

} // namespace wexa::test
