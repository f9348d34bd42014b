#pragma once

#include "Common/Log/Log.hpp"
#include "LibraryBase/TransformSystem/ChainStep.hpp"

#include "VXR/Coordinate/Coordinates.hpp"
#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/TransformSystem/TransformerExecutorBase.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <type_traits>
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
class TransformerExecutor final : public ChainStep, public TransformerExecutorBase {
public:
    using Executers = TransformerExecutorBase::Executers;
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
        const auto& lists = *static_cast<const SrcLists*>(in);
        // A single point, the commonest call, goes down the chain without lists.
        if (lists.size() == 1 && lists.front().size() == 1 && CanTakePoint(chain, position)) {
            return MapPoint(chain, position, lists.front().front(), out);
        }
        if constexpr (std::is_same_v<Src, Dst>) {
            // This step again, right after itself: its result is about to be overwritten.
            if (&lists == &m_Result) [[unlikely]] {
                m_Point = lists;
                return TransformCoordinates(chain, position, &m_Point, out);
            }
        }
        // Each step works on a result of its own, kept between calls so that a steady stream
        // of calls allocates nothing; the caller's lists are written by the last step only.
        if (!TransformCoordinates(*m_Data, lists, m_Result)) [[unlikely]] {
            return Refuse("Failed to transform coordinates!");
        }
        const std::uint32_t next = position + 1;
        if (next == chain.size()) {
            // The caller's old lists become this step's next scratch.
            std::swap(*static_cast<DstLists*>(out), m_Result);
            return true;
        }
        const auto& nextExecutor = chain.at(next);
        if (!IsCheckedNext(nextExecutor)) [[unlikely]] {
            if (DstTypeID() != nextExecutor->GetSrcCoordinateTypeID()) {
                return Refuse("The transformer chain has mismatching coordinate systems!");
            }
            m_CheckedNext = nextExecutor;
            m_NextStep = kResultsPerPoint == 1 ? dynamic_cast<ChainStep*>(nextExecutor.get()) : nullptr;
        }
        return nextExecutor->TransformCoordinates(chain, next, &m_Result, out);
    }

    bool TransformPoint(const Executers& chain, std::uint32_t position, const void* point, void* out) override
    {
        const Src& source = *static_cast<const Src*>(point);
        if (CanTakePoint(chain, position)) [[likely]] {
            return MapPoint(chain, position, source, out);
        }
        // The list path, with its refusals and log lines; it does not come back here.
        m_Point.resize(1);
        m_Point.front().assign(1, source);
        return TransformCoordinates(chain, position, &m_Point, out);
    }

    // One step, no chaining. Points that cannot be mapped are left out.
    [[gnu::always_inline]] bool TransformCoordinates(const TransformType& data, const SrcLists& in, DstLists& out)
    {
        // Transformers go only on the core context thread, where mapping runs too, so one that
        // has not expired now stays for the step: no reference needs taking per call.
        if (m_Raw == nullptr || m_Transformer.expired()) [[unlikely]] {
            return Refuse("Transformer no longer exists!");
        }
        TTransformer* const transformer = m_Raw;
        out.resize(in.size());
        auto* results = out.data();
        for (const auto& list : in) {
            auto& kept = *results++;
            if constexpr (BatchTransformer<TTransformer>) {
                // A list's setup would cost more than a few points.
                if (list.size() > kShortList) {
                    kept.clear();
                    transformer->TransformBatch(data, list, kept);
                    continue;
                }
            }
            // Room for every result, zeroed as a fresh one would be; the list is cut to what
            // was mapped. Written in place: a copy would read back whole what the transformer
            // has just written in parts, which the processor cannot forward.
            kept.assign(static_cast<std::size_t>(kResultsPerPoint) * list.size(), Dst{});
            Dst* mapped = kept.data();
            for (const Src& point : list) {
                for (std::uint8_t table = 0; table < kResultsPerPoint; ++table) {
                    // The transformer class is final: a direct call, no dispatch per point.
                    if (transformer->TTransformer::TransformCoordinate(data, point, *mapped, table)) {
                        ++mapped;
                    } else {
                        *mapped = Dst{};
                    }
                }
            }
            kept.resize(static_cast<std::size_t>(mapped - kept.data()));
        }
        return true;
    }

private:
    static constexpr std::size_t kShortList = 4;

    // A chain is mostly run again as it is: its next step, once checked, needs no second look.
    // The kept reference pins the step's control block, so no other can take its place.
    bool IsCheckedNext(const std::shared_ptr<TransformerExecutorBase>& nextExecutor) const
    {
        return !m_CheckedNext.owner_before(nextExecutor) && !nextExecutor.owner_before(m_CheckedNext);
    }

    // Whether a point can go through this step and on to the next without lists: the step
    // gives one result per point, its transformer is there, and the next step has been
    // checked by the list path and takes points too.
    bool CanTakePoint(const Executers& chain, std::uint32_t position) const
    {
        if constexpr (kResultsPerPoint != 1) {
            return false;
        }
        if (m_Raw == nullptr || m_Transformer.expired()) [[unlikely]] {
            return false;
        }
        const std::uint32_t next = position + 1;
        return next == chain.size() || (m_NextStep != nullptr && IsCheckedNext(chain.at(next)));
    }

    [[gnu::always_inline]] bool MapPoint(const Executers& chain, std::uint32_t position, const Src& source, void* out)
    {
        const std::uint32_t next = position + 1;
        if (next == chain.size()) {
            // The caller's lists get what the list path would swap in, written in place.
            auto& lists = *static_cast<DstLists*>(out);
            if (lists.size() != 1) [[unlikely]] {
                lists.resize(1);
            }
            auto& results = lists.front();
            if (results.size() != 1) [[unlikely]] {
                results.resize(1);
            }
            results.front() = Dst{};
            if (!m_Raw->TTransformer::TransformCoordinate(*m_Data, source, results.front(), 0)) {
                results.clear();
            }
            return true;
        }
        Dst mapped{};
        if (m_Raw->TTransformer::TransformCoordinate(*m_Data, source, mapped, 0)) [[likely]] {
            return m_NextStep->TransformPoint(chain, next, &mapped, out);
        }
        // Left out: the rest of the chain still runs, on an empty list.
        m_Result.resize(1);
        m_Result.front().clear();
        return chain[next]->TransformCoordinates(chain, next, &m_Result, out);
    }

    // Out of the mapping path, which then keeps its registers; the line still names its caller.
    [[gnu::cold, gnu::noinline]] static bool Refuse(
        const char* text, const std::source_location& location = std::source_location::current())
    {
        Log(EnumLogLevel::Error, location) << text << std::endl;
        return false;
    }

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
    std::weak_ptr<TransformerExecutorBase> m_CheckedNext;
    // The checked next step as one that takes points; nullptr if it does not.
    ChainStep* m_NextStep = nullptr;
    SrcLists m_Point;
};

} // namespace VXR::TransformSystem
