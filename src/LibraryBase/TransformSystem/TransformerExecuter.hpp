#pragma once

#include "Common/Log/Log.hpp"

#include "VXR/Coordinate/Coordinates.hpp"
#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/TransformSystem/TransformerExecutorBase.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace VXR::TransformSystem {

// A transformer that maps a whole list at once, appending the results; it must give exactly
// what its per-point operation gives, point by point.
template <typename TTransformer>
concept BatchTransformer = requires(TTransformer& transformer, const typename TTransformer::TransformType& data,
    std::span<const typename TTransformer::Src> in, std::vector<typename TTransformer::Dst>& out) {
    { transformer.TransformBatch(data, in, out) } -> std::same_as<void>;
};

// Runs transformer Tr over point lists with the data of one edge, kept alive for as long as
// the executor exists. The transformer itself is only referred to: once it is gone, runs fail.
template <typename TTransformer>
class TransformerExecutor final : public TransformerExecutorBase {
public:
    using TransformType = typename TTransformer::TransformType;
    using Src = typename TTransformer::Src;
    using Dst = typename TTransformer::Dst;
    using SrcLists = std::vector<std::vector<Src>>;
    using DstLists = std::vector<std::vector<Dst>>;
    static constexpr std::uint8_t kResultsPerPoint = TTransformer::kResultsPerPoint;

    explicit TransformerExecutor(std::weak_ptr<TTransformer> transformer)
        : m_Transformer(std::move(transformer)), m_Raw(m_Transformer.lock().get())
    {}

    void SetTransformData(std::shared_ptr<const TransformType> data) { m_Data = std::move(data); }
    bool HasTransformData() const { return m_Data != nullptr; }

    std::uint8_t GetSrcCoordinateTypeID() override { return SrcTypeID(); }
    std::uint8_t GetDstCoordinateTypeID() override { return DstTypeID(); }

    bool TransformCoordinates(const Executers& chain, std::uint32_t position, const void* in, void* out) override
    {
        // Each step works on a result of its own, kept between calls so that a steady stream
        // of calls allocates nothing; the caller's lists are written by the last step only.
        if (!TransformCoordinates(*m_Data, *static_cast<const SrcLists*>(in), m_Result)) {
            Log(EnumLogLevel::Error) << "Failed to transform coordinates!" << std::endl;
            return false;
        }
        const std::uint32_t next = position + 1;
        if (next == chain.size()) {
            // The caller's old lists become this step's next scratch.
            std::swap(*static_cast<DstLists*>(out), m_Result);
            return true;
        }
        const auto& nextExecutor = chain.at(next);
        if (DstTypeID() == nextExecutor->GetSrcCoordinateTypeID()) {
            return nextExecutor->TransformCoordinates(chain, next, &m_Result, out);
        }
        Log(EnumLogLevel::Error) << "The transformer chain has mismatching coordinate systems!" << std::endl;
        return false;
    }

    // One step, no chaining. Points that cannot be mapped are left out.
    [[gnu::always_inline]] bool TransformCoordinates(const TransformType& data, const SrcLists& in, DstLists& out)
    {
        // Transformers go only on the core context thread, where mapping runs too, so one that
        // has not expired now stays for the step: no reference needs taking per call.
        if (m_Raw == nullptr || m_Transformer.expired()) {
            Log(EnumLogLevel::Error) << "Transformer no longer exists!" << std::endl;
            return false;
        }
        TTransformer* const transformer = m_Raw;
        out.resize(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            auto& results = out[i];
            results.clear();
            if constexpr (BatchTransformer<TTransformer>) {
                // A list's setup would cost more than a few points.
                if (in[i].size() > kShortList) {
                    transformer->TransformBatch(data, in[i], results);
                    continue;
                }
            }
            results.reserve(static_cast<std::size_t>(kResultsPerPoint) * in[i].size());
            for (const Src& point : in[i]) {
                for (std::uint8_t table = 0; table < kResultsPerPoint; ++table) {
                    // Written in place: a copy would read back whole what the transformer has
                    // just written in parts, which the processor cannot forward.
                    Dst& mapped = results.emplace_back();
                    // The transformer class is final: a direct call, no dispatch per point.
                    if (!transformer->TTransformer::TransformCoordinate(data, point, mapped, table)) {
                        results.pop_back();
                    }
                }
            }
        }
        return true;
    }

private:
    static constexpr std::size_t kShortList = 4;

    // Fixed by the types: worked out once per process.
    static std::uint8_t SrcTypeID()
    {
        static const std::uint8_t id = Core::CoordinateHelper::GetCoordinateTypeID(Src{});
        return id;
    }
    static std::uint8_t DstTypeID()
    {
        static const std::uint8_t id = Core::CoordinateHelper::GetCoordinateTypeID(Dst{});
        return id;
    }

    std::weak_ptr<TTransformer> m_Transformer;
    TTransformer* m_Raw;
    std::shared_ptr<const TransformType> m_Data;
    DstLists m_Result;
};

} // namespace VXR::TransformSystem
