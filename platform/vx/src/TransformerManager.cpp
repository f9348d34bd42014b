#include "VXR/TransformSystem/TransformerManager.hpp"

#include "Common/Log/Log.hpp"

namespace VXR::TransformSystem {

TransformerExecutorBase::~TransformerExecutorBase() = default;
TransformerHandlerBase::~TransformerHandlerBase() = default;

void TransformerManager::RegisterTransformerInternal(
    const std::shared_ptr<TransformerHandlerBase>& handler, std::uint32_t transformerID)
{
    m_Handlers[transformerID] = handler;
    Log(EnumLogLevel::Verbose) << "Registered transformer: [ID: '" << transformerID << "', " << handler->GetDescription()
                               << "]" << std::endl;
}

void TransformerManager::UnregisterTransformerInternal(std::uint32_t transformerID)
{
    const auto it = m_Handlers.find(transformerID);
    if (it == m_Handlers.end()) {
        return;
    }
    Log(EnumLogLevel::Verbose) << "Unregistered transformer: [ID: '" << transformerID << "', "
                               << it->second->GetDescription() << "]" << std::endl;
    m_Handlers.erase(it);
}

std::shared_ptr<TransformerHandlerBase> TransformerManager::FindHandler(
    std::uint64_t transformTypeID, std::uint8_t srcCoordinateTypeID, std::uint8_t dstCoordinateTypeID) const
{
    for (const auto& [id, handler] : m_Handlers) {
        if (handler->CanHandle(transformTypeID, srcCoordinateTypeID, dstCoordinateTypeID)) {
            return handler;
        }
    }
    return nullptr;
}

} // namespace VXR::TransformSystem
