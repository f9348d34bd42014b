#pragma once

#include "VXR/Export.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

namespace VXR::TransformSystem {

// Runs one transformer over point lists with the data of one edge; several of them, one per
// edge of a path, form a chain that the host starts at its first executor.
class VXR_EXPORT TransformerExecutorBase {
public:
    using Executers = std::vector<std::shared_ptr<TransformerExecutorBase>>;

    TransformerExecutorBase() = default;
    TransformerExecutorBase(const TransformerExecutorBase&) = delete;
    TransformerExecutorBase& operator=(const TransformerExecutorBase&) = delete;
    virtual ~TransformerExecutorBase();

    virtual std::uint8_t GetSrcCoordinateTypeID() = 0;
    virtual std::uint8_t GetDstCoordinateTypeID() = 0;
    // in points at the source type's std::vector<std::vector<Src>>, out at the destination
    // type's list of lists; out is written by the chain's last step only, and only on success.
    virtual bool TransformCoordinates(const Executers& chain, std::uint32_t position, const void* in, void* out) = 0;

private:
    std::condition_variable m_Condition;
};

} // namespace VXR::TransformSystem
