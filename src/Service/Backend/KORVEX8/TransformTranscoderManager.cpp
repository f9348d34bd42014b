/*
 * Builds a transcoder for each graph edge, routes subscriptions to it by edge ID, and passes
 * driver notifications on to the transcoders that read the notified data. Registering an edge
 * turns each of its descriptors into a driver query, shared with other edges that read the same
 * transform as the same data type, and hands the queries to a transcoder class chosen by transform
 * type, table size and descriptor count. The transcoder is then filed under both of its edge IDs
 * and under every query it reads. A later notification goes the other way: transform to query,
 * query to transcoders, transcoders to published records. Edges must therefore be registered
 * before subscriptions or notifications can reach them.
 */
#include "Service/Backend/KORVEX8/TransformTranscoderManager.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"
#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/Backend/KORVEX8/DriverQuery.hpp"
#include "Service/Backend/KORVEX8/MappedRecords.hpp"
#include "Service/Backend/KORVEX8/TranscoderSetupData.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderMatrix.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderPassThrough.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderTableBaseTemplate.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

namespace VXR::ImagePipeline::Service {

namespace {

using MatrixQuery = DriverQuery<merval_transform_matrix>;
using TablesQuery = DriverQuery<merval_transform_tables>;
using PassThroughQuery = DriverQuery<TransformSystem::TransformTypePassThrough>;

// The queries come in three data types; what the manager reads of them is the same in each.
template <typename TFunction>
decltype(auto) VisitDriverQuery(const DriverQueryBase& query, TFunction&& function)
{
    // The casts are tried in turn, and the last one is to a reference, so a query of a fourth data
    // type would end in std::bad_cast. A new data type needs its own branch here.
    if (const auto* matrix = dynamic_cast<const MatrixQuery*>(&query)) {
        return function(*matrix);
    }
    if (const auto* tables = dynamic_cast<const TablesQuery*>(&query)) {
        return function(*tables);
    }
    return function(dynamic_cast<const PassThroughQuery&>(query));
}

const TransformInfo& RecordOf(const DriverQueryBase& query)
{
    // The lambda spells out its reference return type because a plain lambda would return a copy,
    // and the caller would be left with a reference to a dead temporary. The record belongs to the
    // query and must not be used after the query is gone.
    return VisitDriverQuery(query, [](const auto& typed) -> const TransformInfo& { return typed.GetTransformInfo(); });
}

bool IsRegistered(const DriverQueryBase& query)
{
    return VisitDriverQuery(query, [](const auto& typed) { return typed.IsRegistered(); });
}

// The driver may fill the step name to its last byte, so the comparison stops at the field's end.
bool NameSameTransform(const TransformInfo& a, const TransformInfo& b)
{
    return std::strncmp(a.stepName, b.stepName, sizeof a.stepName) == 0 && a.channel == b.channel &&
           a.transformChannel == b.transformChannel;
}

// Type, size and offset are the driver's to fill in when the transform is registered.
TransformInfo MakeLookupRecord(const TransformDesc& desc)
{
    return TransformInfo::Make(desc.channel, desc.stepName, desc.transformChannel);
}

std::string InvalidDescriptorCount(const TransformEdge& edge)
{
    return "The edge: '" + edge.name + "' has an invalid number of transform descriptors: '" +
           std::to_string(edge.transformDescs.size()) + "'!";
}

template <typename TTranscoder>
bool HasRefusedSubscription(const TransformTranscoderBase& transcoder)
{
    // The base interface does not offer this question, so the concrete class has to be restored.
    // The static_cast checks nothing: it holds only because CreateTranscoder stores this function,
    // instantiated for the same class, beside the transcoder it has just made.
    return static_cast<const TTranscoder&>(transcoder).HasRefusedSubscription();
}

} // namespace

TransformTranscoderManager::TransformTranscoderManager(Backend& backend, PluginSystem::Service::PluginAPI& pluginAPI)
    : m_PluginAPI(pluginAPI), m_Backend(backend)
{}

void TransformTranscoderManager::RegisterBidirectionalEdge(GraphSystem::ISubGraph& subGraph, const TransformEdge& edge,
    const GraphSystem::NodeID& srcNode, const GraphSystem::NodeID& dstNode, const ResolutionData& resolutions)
{
    const auto& descs = edge.transformDescs;
    // Must come before front(), which is undefined on an empty vector.
    VXR::Assert(!descs.empty(), [&] { return InvalidDescriptorCount(edge); });
    const merval_transform_type type = descs.front().type;
    // One transcoder class serves the whole edge and is picked from the first descriptor, so a
    // descriptor of another type would have its data read in the wrong layout.
    const bool sameType =
        std::all_of(descs.begin(), descs.end(), [type](const TransformDesc& desc) { return desc.type == type; });
    VXR::Assert(sameType, [&] {
        return "The transform descriptors have different transform types for the edge with name: '" + edge.name + "'!";
    });

    switch (type) {
    case MERVAL_TYPE_MATRIX:
        CreateTranscoder<TransformTranscoderMatrix>(subGraph, edge, srcNode, dstNode, resolutions);
        return;
    case MERVAL_TYPE_TABLE:
        // Only the first descriptor's step name decides the table size; the names of the others
        // are not compared.
        if (descs.front().stepName == "horizon_straightening") {
            CreateTableTranscoder<kLargeTableSize>(subGraph, edge, srcNode, dstNode, resolutions);
        } else {
            CreateTableTranscoder<kSmallTableSize>(subGraph, edge, srcNode, dstNode, resolutions);
        }
        return;
    case MERVAL_TYPE_NO_TRANSFORM:
        CreateTranscoder<TransformTranscoderPassThrough>(subGraph, edge, srcNode, dstNode, resolutions);
        return;
    default:
        throw VXR::Exception::Base("The edge: '" + edge.name + "' has an invalid transform type: '" +
                                   std::to_string(static_cast<std::int32_t>(type)) + "'!");
    }
}

// Turns the descriptor count, known only at run time, into a template argument, so each supported
// count needs its own case. An edge with two descriptors whose first step is
// "horizon_straightening" arrives with N = kLargeTableSize and gets
// TransformTypeTable<kLargeTableSize, 2>; an edge with three descriptors throws.
template <std::uint64_t N>
void TransformTranscoderManager::CreateTableTranscoder(GraphSystem::ISubGraph& subGraph, const TransformEdge& edge,
    const GraphSystem::NodeID& srcNode, const GraphSystem::NodeID& dstNode, const ResolutionData& resolutions)
{
    switch (edge.transformDescs.size()) {
    case 1:
        CreateTranscoder<Impl::TransformTranscoderTableBaseTemplate<TransformTypeTable<N, 1>>>(
            subGraph, edge, srcNode, dstNode, resolutions);
        return;
    case 2:
        CreateTranscoder<Impl::TransformTranscoderTableBaseTemplate<TransformTypeTable<N, 2>>>(
            subGraph, edge, srcNode, dstNode, resolutions);
        return;
    case 4:
        CreateTranscoder<Impl::TransformTranscoderTableBaseTemplate<TransformTypeTable<N, 4>>>(
            subGraph, edge, srcNode, dstNode, resolutions);
        return;
    default:
        throw VXR::Exception::Base(InvalidDescriptorCount(edge));
    }
}

// Works in a fixed order: queries first, then the transcoder, whose constructor adds both
// directions to the subgraph, and the maps last, because the edge IDs used as keys exist only once
// the transcoder does.
template <typename TTranscoder>
void TransformTranscoderManager::CreateTranscoder(GraphSystem::ISubGraph& subGraph, const TransformEdge& edge,
    const GraphSystem::NodeID& srcNode, const GraphSystem::NodeID& dstNode, const ResolutionData& resolutions)
{
    using Query = typename TTranscoder::DriverQueryType;
    std::vector<std::shared_ptr<Query>> queries;
    queries.reserve(edge.transformDescs.size());
    for (const auto& desc : edge.transformDescs) {
        // The order matters: the transcoder reads query n together with descriptor n.
        queries.push_back(GetOrCreateDriverQuery<Query>(MakeLookupRecord(desc), edge));
    }

    // A throwing constructor leaves the maps untouched; the queries made above expire with the vector.
    const typename TTranscoder::SetupData setup{{edge, subGraph, m_PluginAPI, srcNode, dstNode}, queries};
    std::shared_ptr<TTranscoder> transcoder;
    // The pass-through transcoder is constructed from the setup alone, so it is not given the
    // resolutions.
    if constexpr (std::is_same_v<TTranscoder, TransformTranscoderPassThrough>) {
        transcoder = std::make_shared<TTranscoder>(setup);
    } else {
        transcoder = std::make_shared<TTranscoder>(setup, resolutions);
    }

    // The transcoder registered first keeps a key that is already taken.
    m_Transcoders.emplace(transcoder->GetForwardEdge(), transcoder);
    m_Transcoders.emplace(transcoder->GetReverseEdge(), transcoder);
    for (const auto& query : queries) {
        // Two descriptors that resolve to the same query list the transcoder twice under it.
        m_DriverQueryTranscoders[query].push_back({transcoder, &HasRefusedSubscription<TTranscoder>});
    }
}

// Returns the last live match, or null. The cache holds weak references, so the walk goes to the
// end even after a match: that lets a later entry win and drops every expired entry on the way.
std::shared_ptr<DriverQueryBase> TransformTranscoderManager::FindDriverQuery(const TransformInfo& info)
{
    std::shared_ptr<DriverQueryBase> found;
    for (auto it = m_DriverQueryCache.begin(); it != m_DriverQueryCache.end();) {
        std::shared_ptr<DriverQueryBase> query = it->lock();
        if (query == nullptr) {
            it = m_DriverQueryCache.erase(it);
            continue;
        }
        if (NameSameTransform(RecordOf(*query), info)) {
            found = std::move(query);
        }
        ++it;
    }
    return found;
}

// Has four outcomes. A cached query of the wanted type is shared. With no match, or only a
// pass-through one, the new query is cached and becomes the one that is found. A pass-through
// request for a transform already read as matrix or tables gets a private query. A matrix request
// for a transform already read as tables, or the reverse, throws.
template <typename TDriverQuery>
std::shared_ptr<TDriverQuery> TransformTranscoderManager::GetOrCreateDriverQuery(
    const TransformInfo& info, const TransformEdge& edge)
{
    const std::shared_ptr<DriverQueryBase> found = FindDriverQuery(info);
    // A null result from the lookup passes through this cast as null, so a first request simply
    // goes on to create the query.
    if (auto typed = std::dynamic_pointer_cast<TDriverQuery>(found)) {
        return typed;
    }
    auto query = std::make_shared<TDriverQuery>(m_Backend, info);
    if (found == nullptr || dynamic_cast<const PassThroughQuery*>(found.get()) != nullptr) {
        // Later lookups find the last match: from now on that is the query that reads the data.
        m_DriverQueryCache.push_back(query);
        return query;
    }
    if constexpr (std::is_same_v<TDriverQuery, PassThroughQuery>) {
        // Never registered, so nothing needs to find it; the data stays with the query that reads it.
        return query;
    } else {
        // One query read as two layouts would have one edge read the other's bytes.
        throw VXR::Exception::Base("The edge: '" + edge.name + "' reads the driver transform: '" + info.ToString() +
                                   "' as other data than an earlier edge!");
    }
}

void TransformTranscoderManager::RegisterToEdge(const GraphSystem::EdgeID& edge)
{
    const auto it = m_Transcoders.find(edge);
    if (it == m_Transcoders.end()) {
        VXR::Log(EnumLogLevel::Error) << "Asked to subscribe to an unknown edge: '" << edge.ToString() << "'"
                                      << std::endl;
        return;
    }
    // The result is not needed for a retry: when a busy driver refuses, the transcoder remembers
    // it, and UpdateSubscribedEdges subscribes again at the next notification.
    it->second->Register(edge);
}

void TransformTranscoderManager::UnregisterFromEdge(const GraphSystem::EdgeID& edge)
{
    // UnregisterEverything is walking the map and unregisters each edge itself, so a call that
    // arrives meanwhile has nothing to do.
    if (m_UnregisteringEverything) {
        return;
    }
    const auto it = m_Transcoders.find(edge);
    if (it == m_Transcoders.end()) {
        VXR::Log(EnumLogLevel::Verbose) << "Asked to unsubscribe from an unknown edge: '" << edge.ToString() << "'"
                                        << std::endl;
        return;
    }
    it->second->Unregister(edge);
}

// Handles a driver notification for one transform. The first value tells whether the work
// succeeded, the second whether the query reported a change that makes the caller rebuild the
// graph.
std::pair<bool, bool> TransformTranscoderManager::UpdateSubscribedEdges(const TransformInfo& info)
{
    const std::shared_ptr<DriverQueryBase> query = FindDriverQuery(info);
    if (query == nullptr) {
        return {false, false};
    }
    const auto users = m_DriverQueryTranscoders.find(query);
    if (users == m_DriverQueryTranscoders.end()) {
        VXR::Log(EnumLogLevel::Error) << "Failed to find a transcoder objects for transform info: '" << info.ToString()
                                      << "'" << std::endl;
        return {false, false};
    }
    // A copy: the transcoders stay alive and the list stays whole whatever their calls lead to.
    const std::vector<TranscoderEntry> transcoders = users->second;

    if (!IsRegistered(*query)) {
        // No direction holds the query; the driver's notification is the moment to ask again for
        // a subscription it refused as busy. Each transcoder is asked once, however many
        // descriptors name the query.
        bool all = true;
        // A successful retry clears the refusal, but a driver that is still busy leaves it set.
        // Without this list, a transcoder entered twice under the query would then ask twice in
        // one notification.
        std::vector<const TransformTranscoderBase*> asked;
        for (const auto& entry : transcoders) {
            const TransformTranscoderBase* transcoder = entry.transcoder.get();
            if (std::find(asked.begin(), asked.end(), transcoder) != asked.end() ||
                !entry.hasRefusedSubscription(*transcoder)) {
                continue;
            }
            asked.push_back(transcoder);
            // The call stands left of the && so that an earlier failure does not keep later
            // transcoders from being asked.
            all = entry.transcoder->Update() && all;
        }
        return {all, false};
    }

    // The query is refreshed once, before its transcoders run, because they convert whatever data
    // it has mapped at that moment.
    const auto [updated, changed] = query->Update();
    if (!updated) {
        VXR::Log(EnumLogLevel::Error) << "Failed to request new transform data for transform info: '"
                                      << info.ToString() << "'" << std::endl;
        return {false, changed};
    }
    if (changed) {
        // The caller builds the graph anew; nothing is to be read in the old layout.
        return {true, true};
    }
    bool all = true;
    for (const auto& entry : transcoders) {
        all = entry.transcoder->Update() && all;
    }
    return {all, false};
}

bool TransformTranscoderManager::UnregisterEverything()
{
    VXR::Log(EnumLogLevel::Debug) << std::endl;
    m_UnregisteringEverything = true;
    // Each transcoder is asked for both of its directions; those not subscribed change nothing.
    for (const auto& [edge, transcoder] : m_Transcoders) {
        // Each key is one of its transcoder's own two edges, so the exception for an unknown edge
        // ID is not reached here.
        transcoder->Unregister(edge);
    }
    // Cleared only after the walk, since each subscription gives its driver registrations back
    // through its transcoder. The entries in m_DriverQueryTranscoders share ownership, so the
    // transcoders they list live on until that map is cleared too.
    m_Transcoders.clear();
    m_DriverQueryCache.clear();
    m_DriverQueryTranscoders.clear();
    m_UnregisteringEverything = false;
    return true;
}

} // namespace VXR::ImagePipeline::Service
