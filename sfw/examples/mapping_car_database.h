#pragma once

// The database side of the mapping example: the service "car" (version
// 1.0.0) with the read-only resource "signals", whose elements the CAN
// mapping writes (name, signal, unit, value, valid), and the HTTP handlers
// that serve it on the mapping service's worker.

#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace sfw_mapping_example {

Wexa::DBData::ServiceMap car_services(Poco::UInt16 port);

// Every request is served on `worker` (checked there), through the cache.
class Car_request_factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Car_request_factory(Wexa::Util::MessageSync& worker, Wexa::Mapping::MappingServiceJSONDataCache& cache)
        : m_worker(worker), m_cache(cache)
    {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    Wexa::Util::MessageSync& m_worker;
    Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
};

} // namespace sfw_mapping_example
