#include "sfw/mapping/DataHandler/ContextDataHandlerBases.h"

namespace Wexa {
namespace Mapping {
namespace DataHandler {

ContextInputDataHandlerBase::ContextInputDataHandlerBase(
    IMappingServiceManagerContainer* mappingServiceManagerContainer, Poco::SharedPtr<IContextFactory> contextFactory)
    : MappingServiceManagerAccess(mappingServiceManagerContainer), m_contextFactory(contextFactory)
{}

ContextInputDataHandlerBase::~ContextInputDataHandlerBase() = default;

Poco::SharedPtr<IContext> ContextInputDataHandlerBase::getContext(int32_t contextId)
{
    const auto it = m_contextMap.find(contextId);
    return it != m_contextMap.end() ? it->second : Poco::SharedPtr<IContext>();
}

Poco::SharedPtr<IContext> ContextInputDataHandlerBase::createContext(int32_t contextId)
{
    Poco::SharedPtr<IContext> context = m_contextFactory->createContext(getMappingServiceManager(), contextId);
    if (!context.isNull()) {
        m_contextMap[contextId] = context;
    }
    return context;
}

Poco::SharedPtr<IContext> ContextInputDataHandlerBase::getOrCreateContext(int32_t contextId)
{
    Poco::SharedPtr<IContext>& entry = m_contextMap[contextId];
    if (entry.isNull()) {
        entry = m_contextFactory->createContext(getMappingServiceManager(), contextId);
    }
    return entry;
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
