#pragma once

// The transformer manager's member template, compiled into the plugin that registers transformers.

#include "Common/Assert.hpp"
#include "LibraryBase/TransformSystem/TransformerHandler.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/TransformSystem/TransformerManager.hpp"

#include <memory>

namespace VXR::TransformSystem {

template <typename TTransformer>
void TransformerManager::RegisterTransformer(std::shared_ptr<TTransformer> transformer)
{
    const std::uint32_t id = TransformerHandler<TTransformer>::GetTransformerID();
    VXR::Assert(!m_Handlers.contains(id),
        [] { return "Transformer type: '" + Core::TypeName<TTransformer>() + "' is already registered!"; });
    // The handler only refers to the transformer; the plugin owns it.
    auto handler = std::make_shared<TransformerHandler<TTransformer>>(std::weak_ptr<TTransformer>(transformer));
    RegisterTransformerInternal(handler, id);
}

} // namespace VXR::TransformSystem
