#pragma once

#include "VXR/Export.hpp"
#include "VXR/TransformSystem/TransformerHandlerBase.hpp"

#include <cstdint>
#include <map>
#include <memory>

namespace VXR::TransformSystem {

// The registered transformer handlers of a client process, by transformer id.
class VXR_EXPORT TransformerManager {
public:
    using HandlerMap = std::map<std::uint32_t, std::shared_ptr<TransformerHandlerBase>>;

    TransformerManager() = default;
    TransformerManager(const TransformerManager&) = delete;
    TransformerManager& operator=(const TransformerManager&) = delete;

    // Defined with the transformer handler template (LibraryBase/TransformSystem/TransformerManager.hpp).
    template <typename TTransformer>
    void RegisterTransformer(std::shared_ptr<TTransformer> transformer);

    void RegisterTransformerInternal(const std::shared_ptr<TransformerHandlerBase>& handler, std::uint32_t transformerID);
    void UnregisterTransformerInternal(std::uint32_t transformerID);

    const HandlerMap& GetTransformerHandlers() const { return m_Handlers; }
    void Clear() { m_Handlers.clear(); }

    // The first handler that maps the transform type between the two coordinate types, or null.
    std::shared_ptr<TransformerHandlerBase> FindHandler(
        std::uint64_t transformTypeID, std::uint8_t srcCoordinateTypeID, std::uint8_t dstCoordinateTypeID) const;

private:
    HandlerMap m_Handlers;
};

} // namespace VXR::TransformSystem
