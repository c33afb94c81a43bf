/*
 * Runs the fake site as a child process through its base class and changes its state over HTTP
 * during a test.
 */
#include "service/test/fake_site.h"

#include <stdexcept>
#include <utility>

#include "ara/rest/client.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "registry/host_clients.h"

namespace wexa::test {

FakeSite::FakeSite(std::vector<std::string> arguments) : FakeServer(WEXACLI_FAKE_SITE, std::move(arguments)) {}

void FakeSite::Control(const std::string& query) const
{
    const auto client = detail::HostClients::MakeClient("127.0.0.1", Port());
    ara::rest::Request get(ara::rest::RequestMethod::kGet,
                           ara::rest::Uri::Builder(Base() + "/control?" + query).ToUri());
    const auto reply = client->Send(get).get();
    // The null check comes first, as the header is read through the reply; either failure throws,
    // which stops the calling test.
    if (!reply || reply->GetHeader().GetStatus() != 200) {
        throw std::runtime_error("the fake site refused " + query);
    }
}

} // namespace wexa::test
