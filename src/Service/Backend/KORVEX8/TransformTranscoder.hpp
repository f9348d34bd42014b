#pragma once

#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"
#include "Service/Backend/KORVEX8/DriverQuery.hpp"
#include "Service/Backend/KORVEX8/TranscoderSetupData.hpp"
#include "Service/Backend/KORVEX8/TransformEdge.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderBase.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace VXR::ImagePipeline::Service {

// Subscription, update and publishing of an edge's two directions, once for every kind of
// transcoder; the kinds supply the conversion of the driver's data.
template <typename TTransformType, typename TDataStruct>
class TransformTranscoder : public TransformTranscoderBase {
public:
    using DriverQueryType = DriverQuery<TDataStruct>;
    using SetupData = TranscoderSetupData<DriverQueryType>;

    explicit TransformTranscoder(const SetupData& setup)
        : m_Edge(setup.edge), m_PluginAPI(setup.pluginAPI), m_DriverQueries(setup.driverQueries),
          m_ForwardEdge(setup.subGraph.AddEdge(setup.srcNode, setup.dstNode, Core::TypeHash<TTransformType>())),
          m_ReverseEdge(setup.subGraph.AddEdge(setup.dstNode, setup.srcNode, Core::TypeHash<TTransformType>()))
    {}

    bool Register(const GraphSystem::EdgeID& edge) override
    {
        bool& subscribed = Subscribed(edge, "Register called with unknown edge ID");
        if (subscribed) {
            return false;
        }
        subscribed = true;
        RetryFlag(edge) = false;
        for (std::size_t i = 0; i < m_DriverQueries.size(); ++i) {
            if (!m_DriverQueries[i]->Register()) {
                subscribed = false;
                // A busy driver is asked again at its next notification of new data.
                RetryFlag(edge) = m_DriverQueries[i]->WasRefusedBusy();
                // Every query asked in this attempt gives its use back, the failing one too.
                Release(i + 1);
                return false;
            }
        }
        return TranscodeAndPublishTransformData(edge);
    }

    bool Unregister(const GraphSystem::EdgeID& edge) override
    {
        bool& subscribed = Subscribed(edge, "Unregister called with unknown edge ID");
        // A client that left no longer wants the subscription the busy driver refused.
        RetryFlag(edge) = false;
        if (!subscribed) {
            return false;
        }
        subscribed = false;
        return Release(m_DriverQueries.size());
    }

    bool Update() override
    {
        // Forward first; a failed forward publication does not keep the reverse one back.
        bool all = true;
        for (const bool forward : {true, false}) {
            const GraphSystem::EdgeID& edge = forward ? m_ForwardEdge : m_ReverseEdge;
            bool published = true;
            if (RetryFlag(edge)) {
                // The busy driver refused this direction's subscription; subscribing publishes it.
                VXR::Log(EnumLogLevel::Info) << "Subscribing again to edge '" << edge.ToString()
                                             << "', which the busy driver refused" << std::endl;
                published = Register(edge);
            } else if (IsSubscribed(forward)) {
                published = TranscodeAndPublishTransformData(edge);
            }
            all = all && published;
        }
        return all;
    }

    bool TranscodeAndPublishTransformData(const GraphSystem::EdgeID& edge)
    {
        for (const auto& query : m_DriverQueries) {
            if (query->GetMappedData() == nullptr) {
                VXR::Log(EnumLogLevel::Error) << "Failed to transcode transform data! Data struct is not mapped!"
                                              << std::endl;
                return false;
            }
            // The conversions read the head as a whole; what follows it they check themselves.
            if (query->GetReadableSize() < sizeof(TDataStruct)) {
                VXR::Log(EnumLogLevel::Error) << "Failed to transcode transform data! The driver data of "
                                              << query->GetReadableSize() << " bytes is shorter than its "
                                              << sizeof(TDataStruct) << "-byte head: ["
                                              << query->GetTransformInfo().ToString() << "]" << std::endl;
                return false;
            }
        }
        const bool forward = edge == m_ForwardEdge;
        std::unique_ptr<TTransformType> record = MakeZeroedRecord();
        for (std::size_t n = 0; n < m_DriverQueries.size(); ++n) {
            if (!TranscodeData(*record, *m_DriverQueries[n]->GetMappedData(), m_Edge.transformDescs.at(n), forward,
                    static_cast<unsigned char>(n))) {
                return false;
            }
        }
        return m_PluginAPI.RegisterTransformData(edge, 0, std::move(record));
    }

    const GraphSystem::EdgeID& GetForwardEdge() const { return m_ForwardEdge; }
    const GraphSystem::EdgeID& GetReverseEdge() const { return m_ReverseEdge; }
    bool IsSubscribed(bool forward) const { return forward ? m_ForwardSubscribed : m_ReverseSubscribed; }
    // A client's subscription that a busy driver refused, to be tried again at the next update.
    bool HasRefusedSubscription() const { return m_RetryForward || m_RetryReverse; }

protected:
    ~TransformTranscoder() = default;

    // Converts the driver data of one descriptor into its part of the record; false, having
    // logged why, when the data does not fit.
    virtual bool TranscodeData(TTransformType& record, const TDataStruct& data, const TransformDesc& desc,
        bool forward, unsigned char index) = 0;

    // How many bytes of the descriptor's mapped data may be read.
    std::size_t GetReadableSize(unsigned char index) const { return m_DriverQueries.at(index)->GetReadableSize(); }
    const TransformEdge& GetEdge() const { return m_Edge; }

private:
    bool& Subscribed(const GraphSystem::EdgeID& edge, const char* unknown)
    {
        if (edge == m_ForwardEdge) {
            return m_ForwardSubscribed;
        }
        if (edge == m_ReverseEdge) {
            return m_ReverseSubscribed;
        }
        throw VXR::Exception::Base(unknown);
    }

    // Gives back one use of each of the first `count` queries; a refusal does not keep the later
    // ones registered. True when none refused.
    bool Release(std::size_t count)
    {
        bool all = true;
        for (std::size_t i = 0; i < count; ++i) {
            all = m_DriverQueries[i]->Unregister() && all;
        }
        return all;
    }

    bool& RetryFlag(const GraphSystem::EdgeID& edge) { return edge == m_ForwardEdge ? m_RetryForward : m_RetryReverse; }

    // Built on the heap, every byte zero: the largest records are several megabytes.
    static std::unique_ptr<TTransformType> MakeZeroedRecord()
    {
        static_assert(std::is_trivially_copyable_v<TTransformType> && std::is_trivially_destructible_v<TTransformType>);
        void* memory = ::operator new(sizeof(TTransformType));
        std::memset(memory, 0, sizeof(TTransformType));
        return std::unique_ptr<TTransformType>(static_cast<TTransformType*>(memory));
    }

    TransformEdge m_Edge;
    PluginSystem::Service::PluginAPI& m_PluginAPI;
    bool m_ForwardSubscribed = false;
    bool m_ReverseSubscribed = false;
    bool m_RetryForward = false;
    bool m_RetryReverse = false;
    std::vector<std::shared_ptr<DriverQueryType>> m_DriverQueries;
    GraphSystem::EdgeID m_ForwardEdge;
    GraphSystem::EdgeID m_ReverseEdge;
};

} // namespace VXR::ImagePipeline::Service
