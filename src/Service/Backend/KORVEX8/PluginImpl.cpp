/*
 * Builds the host's transform graph from the camera driver's list of pipeline steps and replaces
 * it when the driver reports a change that calls for it. A rebuild drops the transcoders, reads
 * the enabled channels and the steps, lets the step resolver turn steps into edges, collects the
 * nodes those edges touch, and then registers sizes, nodes and edges inside one graph update. A
 * build that fails ends in an empty graph. Notifications either start such a rebuild or refresh
 * the subscribed edges in place. Set-up registers the transform types before the first build, and
 * tear-down takes the backend down before removing them.
 */
#include "Service/Backend/KORVEX8/PluginImpl.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/Base.hpp"
#include "Common/Exception/IOCTL.hpp"
#include "Common/Log/Log.hpp"
#include "Common/PrinterHelper/TablePrinter.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/QMF/QMF.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "VXR/Coordinate/Coordinates.hpp"
#include "VXR/Core/CoordinateHelper.hpp"

#include <cerrno>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace VXR::ImagePipeline::Service {

namespace {

using GraphSystem::NodeID;

constexpr std::string_view kAnonymousPrefix = "ANONYMOUS_";

template <typename T>
using ServiceHandler = VXR::TransformSystem::Service::TransformTypeHandler<T>;

// The service types, in the order they are registered and removed.
template <typename TFunction>
void ForEachTransformType(TFunction&& function)
{
    // The type is given as an explicit template argument because it appears in no parameter and
    // cannot be deduced.
    function.template operator()<TransformTypeTable<kSmallTableSize, 1>>();
    function.template operator()<TransformTypeTable<kSmallTableSize, 2>>();
    function.template operator()<TransformTypeTable<kSmallTableSize, 4>>();
    function.template operator()<TransformTypeTable<kLargeTableSize, 1>>();
    function.template operator()<TransformTypeTable<kLargeTableSize, 2>>();
    function.template operator()<TransformTypeTable<kLargeTableSize, 4>>();
    function.template operator()<TransformTypeMatrix>();
}

// Exact, case-sensitive lookup. An empty result is not yet an error: RegisterNode then tries the
// anonymous prefix and throws if that does not match either.
std::optional<EnumSpace> ParseNodeName(const std::string& name)
{
    static constexpr std::pair<std::string_view, EnumSpace> kNodes[] = {
        {"sensor", EnumSpace::SENSOR},
        {"vip1_vca", EnumSpace::VIP1_VCA},
        {"mask", EnumSpace::MASK},
        {"yuv", EnumSpace::YUV},
        {"dest_overlay", EnumSpace::DEST_OVERLAY},
        {"encoded", EnumSpace::ENCODED},
    };
    for (const auto& [text, space] : kNodes) {
        if (text == name) {
            return space;
        }
    }
    return std::nullopt;
}

bool IsAnonymousNodeName(const std::string& name)
{
    return name.starts_with(kAnonymousPrefix);
}

// A driver size must not turn into a huge unsigned one.
std::uint32_t ToUnsigned(std::int32_t value)
{
    // A plain cast would turn -1 into 4294967295. The exception ends the graph build instead, and
    // RebuildGraph logs it and leaves an empty graph.
    if (value < 0) {
        throw std::range_error("safe_cast: value is negative and cannot fit in unsigned type");
    }
    return static_cast<std::uint32_t>(value);
}

// Short labels for the edge table in the log; ToString gives the full enumerator names.
// MERVAL_TYPE_LAST falls into the default and prints as UNKNOWN.
const char* TypeText(merval_transform_type type)
{
    switch (type) {
    case MERVAL_TYPE_MATRIX:
        return "Matrix";
    case MERVAL_TYPE_TABLE:
        return "Table";
    case MERVAL_TYPE_MULTIVIEW:
        return "Multiview";
    case MERVAL_TYPE_NO_TRANSFORM:
        return "Pass-through";
    default:
        return "UNKNOWN";
    }
}

struct StepRow {
    // A reference, so a row must not outlive the step it shows. PrintTable meets this by keeping
    // its rows within one call.
    const TransformStep& step;

    static std::vector<std::string> GetTitles() { return {"Step Name", "Src Node", "Dst Node"}; }
    std::vector<std::string> GetValues() const { return {step.stepName, step.srcNodeName, step.dstNodeName}; }
};

struct EdgeRow {
    const TransformEdge& edge;

    static std::vector<std::string> GetTitles()
    {
        return {"Edge Name", "Transform Desc", "Src Node", "Src Index", "Dst Node", "Dst Index"};
    }

    std::vector<std::string> GetValues() const
    {
        std::string descs;
        for (const auto& desc : edge.transformDescs) {
            // One bracketed group per descriptor, in the order the transforms are applied: step,
            // type, channel, transform channel, index, aspect ratio.
            descs += "[" + desc.stepName + ", " + TypeText(desc.type) + ", " + std::to_string(desc.channel) + ", "
                     + std::to_string(desc.transformChannel) + ", " + std::to_string(desc.index) + ", "
                     + TablePrinter::ToText(desc.aspectRatio) + "], ";
        }
        // Cuts the separator left after the last group, so "[a], [b], " becomes "[a], [b]".
        // Without the size check, an edge with no descriptors would make size() - 2 wrap around to
        // a huge length.
        if (descs.size() >= 2) {
            descs.resize(descs.size() - 2);
        }
        return {edge.name, descs, edge.srcNodeName, std::to_string(edge.srcSpaceIndex), edge.dstNodeName,
            std::to_string(edge.dstSpaceIndex)};
    }
};

// TRow supplies the titles and cell texts and is built from a reference to each item. The table is
// logged when the printer reports true.
template <typename TRow, typename T>
void PrintTable(const std::vector<T>& items)
{
    std::vector<TRow> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        rows.push_back(TRow{item});
    }
    std::ostringstream text;
    if (TablePrinter::Print(rows, text)) {
        VXR::Log(EnumLogLevel::Verbose) << "\n\n" << text.str() << "\n" << std::endl;
    }
}

// Compares the two end points and ignores name and transforms, so one deferred edge also holds
// back another edge between the same two nodes.
bool SameEnds(const TransformEdge& lhs, const TransformEdge& rhs)
{
    return lhs.srcNodeName == rhs.srcNodeName && lhs.srcSpaceIndex == rhs.srcSpaceIndex
           && lhs.dstNodeName == rhs.dstNodeName && lhs.dstSpaceIndex == rhs.dstSpaceIndex;
}

} // namespace

// m_Backend must exist before m_TranscoderManager, which is handed it; the declaration order in
// the class decides that, not this list. The callback captures this and uses m_StepResolver, which
// is built last, so it may run only once construction is complete.
PluginImpl::PluginImpl(VXR::PluginSystem::Service::PluginAPI& api, sdbus::Bus& bus)
    : m_PluginAPI(api),
      m_Bus(bus),
      m_Backend(api, [this](const Backend::UpdateDetails& details) { OnGraphUpdated(details); }),
      m_TranscoderManager(m_Backend, api)
{}

// The body runs while m_Backend is still alive, because members are destroyed after it. Exceptions
// are logged here since one that leaves a destructor ends the program.
PluginImpl::~PluginImpl()
{
    // The driver counts a close with registrations still held as a broken rule: the resolver
    // keeps those of steps still waiting for their data.
    try {
        m_TranscoderManager.UnregisterEverything();
        m_StepResolver.ReleaseHeldRegistrations(m_Backend);
    } catch (const std::exception& e) {
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
    }
}

void PluginImpl::OnSetup()
{
    ForEachTransformType([this]<typename T>() {
        m_PluginAPI.VerifyAPICall();
        auto& types = m_PluginAPI.GetTransformTypeManager();
        types.RegisterTransformTypeBase<ServiceHandler<T>>(types.GetConnectionManager());
    });

    // A bad first graph must not keep the driver's later notifications from building one.
    if (!RebuildGraph()) {
        VXR::Log(EnumLogLevel::Info) << "Failed to build initial transform graph!" << std::endl;
    }
    m_Backend.OnSetup();
}

void PluginImpl::OnTeardown()
{
    m_Backend.OnTeardown();
    ForEachTransformType([this]<typename T>() {
        m_PluginAPI.VerifyAPICall();
        m_PluginAPI.GetTransformTypeManager().UnregisterTransformType<T>();
    });
}

void PluginImpl::OnEdgeSubscribed(const VXR::GraphSystem::EdgeID& edge)
{
    m_TranscoderManager.RegisterToEdge(edge);
}

void PluginImpl::OnEdgeUnsubscribed(const VXR::GraphSystem::EdgeID& edge)
{
    m_TranscoderManager.UnregisterFromEdge(edge);
}

// Turns a std::exception from the build into a plain false, among them the range_error of
// ToUnsigned and the out_of_range of sensors.at, so the callers need no handling of their own.
bool PluginImpl::RebuildGraph()
{
    try {
        return DestroyAndRebuildGraph();
    } catch (const std::exception& e) {
        // The transcoders are gone already; the old graph's edges would no longer be served.
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
        UpdateWithEmptyGraph();
        return false;
    }
}

void PluginImpl::UpdateWithEmptyGraph()
{
    m_PluginAPI.UpdateGraph([](VXR::GraphSystem::ISubGraph& subGraph) { subGraph.Clear(); });
}

// The old graph's transcoders go first, so each early exit must also empty the graph. The result
// says whether to report a failure, not whether the graph has edges: a driver that lists no steps
// gives true with an empty graph.
bool PluginImpl::DestroyAndRebuildGraph()
{
    VXR::Log(EnumLogLevel::Debug) << std::endl;
    m_TranscoderManager.UnregisterEverything();

    std::unordered_map<unsigned int, QMF::ChannelInfo> channelInfos;
    try {
        channelInfos = QMF::GetChannels();
    } catch (const VXR::Exception::Base& e) {
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
        UpdateWithEmptyGraph();
        return false;
    }

    Channels channels;
    channels.reserve(channelInfos.size());
    for (const auto& [id, info] : channelInfos) {
        if (info.enabled) {
            // QMF ids count from 1 and channel indices from 0, so id 3 becomes channel 2. Disabled
            // channels are left out, and no dewarp edge is made for them. The map is unordered, so
            // the channels come in no fixed order.
            channels.push_back(static_cast<std::uint8_t>(id - 1));
        }
    }

    std::vector<TransformStep> steps;
    try {
        m_Backend.QueryTransformSteps(steps);
    } catch (const VXR::Exception::IOCTL& e) {
        UpdateWithEmptyGraph();
        // Busy is no failure, but the clients lose every edge: that is said, not done quietly.
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
        // EBUSY counts as success, so the callers log no failed build; the graph stays empty until
        // a later rebuild.
        return e.GetErrorCode() == EBUSY;
    }
    if (steps.empty()) {
        UpdateWithEmptyGraph();
        return true;
    }

    std::vector<TransformEdge> edges;
    NodeMap nodes;
    if (!ParseTransformNodesAndEdges(channels, steps, edges, nodes)) {
        UpdateWithEmptyGraph();
        return false;
    }
    bool registered = false;
    // Clearing and filling share one update. The flag is written through a reference capture and
    // read right after the call, so this relies on the callback having run by the time UpdateGraph
    // returns. If registration gives false, the graph is already cleared and needs no further
    // step.
    m_PluginAPI.UpdateGraph([&](VXR::GraphSystem::ISubGraph& subGraph) {
        subGraph.Clear();
        registered = RegisterNodesAndEdges(subGraph, channels, nodes, edges);
    });
    return registered;
}

// A scenario change, or news of a step that was waiting, calls for a full rebuild because the set
// of edges itself may differ. Otherwise each reported transform is handed to the subscribed edges,
// and a rebuild follows if the transcoder manager reports a change.
void PluginImpl::OnGraphUpdated(const Backend::UpdateDetails& details)
{
    VXR::Log(EnumLogLevel::Debug) << std::endl;
    std::unordered_set<std::string> names;
    for (const auto& info : details.transforms) {
        names.insert(info.GetStepName());
    }
    // The waiting check goes by step name, so news of one multiview channel also rebuilds the
    // graph when it is another channel that waits.
    if (details.scenario || m_StepResolver.HasWaitingSteps(names)) {
        if (!RebuildGraph()) {
            VXR::Log(EnumLogLevel::Verbose) << "Failed to update transform graph!" << std::endl;
        }
        return;
    }
    for (const auto& info : details.transforms) {
        // Multiview has no edge of its own; the resolver uses it to drop dewarp edges. There is
        // nothing to refresh for it here.
        if (info.GetStepName() == "multiview") {
            continue;
        }
        const auto [ok, changed] = m_TranscoderManager.UpdateSubscribedEdges(info);
        if (!ok) {
            VXR::Log(EnumLogLevel::Error) << "Failed to update transform with transform info: " << info.ToString()
                                          << std::endl;
            continue;
        }
        if (changed) {
            if (!RebuildGraph()) {
                VXR::Log(EnumLogLevel::Verbose) << "Failed to update transform graph!" << std::endl;
            }
            m_PluginAPI.PrintTransformGraph();
            // The rebuild has asked the driver for the whole step list again, so the remaining
            // transforms need no update of their own.
            return;
        }
    }
}

bool PluginImpl::ParseTransformNodesAndEdges(
    const Channels& channels, std::vector<TransformStep>& steps, std::vector<TransformEdge>& edges, NodeMap& nodes)
{
    PrintTable<StepRow>(steps);
    // Must come before ResolveMultiChannelSteps, which links edges by node name and could not join
    // steps whose names are empty. The list is changed in place, so the log shows the driver's
    // steps first and the completed ones second.
    m_StepResolver.ResolveIncompleteSteps(steps);
    PrintTable<StepRow>(steps);
    if (!m_StepResolver.ResolveMultiChannelSteps(m_Backend, channels, steps, edges)) {
        return false;
    }
    // Each node index is collected once, however many edges share it: sensor 0 to mask 0 and
    // sensor 0 to mask 1 give sensor {0} and mask {0, 1}. RegisterNodesAndEdges depends on finding
    // both ends of each edge here.
    for (const auto& edge : edges) {
        nodes[edge.srcNodeName].insert(edge.srcSpaceIndex);
        nodes[edge.dstNodeName].insert(edge.dstSpaceIndex);
    }
    PrintTable<EdgeRow>(edges);
    return true;
}

// Works in three passes: a size for each node, then the nodes, then the edges. Sizes come first
// because a node takes its resolution when it is added, and nodes precede edges because an edge
// needs both node ids.
bool PluginImpl::RegisterNodesAndEdges(VXR::GraphSystem::ISubGraph& subGraph, const Channels& /*channels*/,
    const NodeMap& nodes, const std::vector<TransformEdge>& edges)
{
    area_config area{};
    try {
        m_Backend.QueryResolutions(area);
    } catch (const VXR::Exception::IOCTL& e) {
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
        return false;
    }
    stitch_config stitch{};
    try {
        m_Backend.QueryStitchConfig(stitch);
    } catch (const VXR::Exception::IOCTL& e) {
        // ENOENT is taken as no stitching: a count of 0 leads to the single capture size below.
        // Other errors end the build.
        if (e.GetErrorCode() != ENOENT) {
            VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
            return false;
        }
        stitch.sensorCount = 0;
    }
    std::size_t sensorCount = stitch.sensorCount;
    if (sensorCount > kMaxStitchedSensors) {
        // The record has room for no more; reading on would leave it.
        VXR::Log(EnumLogLevel::Info) << "The driver reports " << sensorCount << " stitched sensors; the record holds "
                                     << kMaxStitchedSensors << std::endl;
        sensorCount = kMaxStitchedSensors;
    }

    std::vector<VXR::Resolution> sensors;
    // With fewer than two stitched sensors the capture size stands for the one sensor at index 0.
    // An edge from sensor index 1 would then make sensors.at throw and fail the build.
    if (sensorCount < 2) {
        sensors.push_back({ToUnsigned(area.captureWidth), ToUnsigned(area.captureHeight)});
    } else {
        for (std::size_t i = 0; i < sensorCount; ++i) {
            sensors.push_back({stitch.sensors[i].width, stitch.sensors[i].height});
        }
    }

    ResolutionData resolutions;
    std::vector<const TransformEdge*> deferred;
    // The edges come in pipeline order, so a pass-through can find the size that an earlier edge
    // gave its source. Several edges may end at one node, as those of blend do at index 0;
    // try_emplace then ignores the later sizes.
    for (const auto& edge : edges) {
        VXR::Assert(!edge.transformDescs.empty(), "The edge: '" + edge.name
                                                      + "' has an invalid number of transform descriptors: '"
                                                      + std::to_string(edge.transformDescs.size()) + "'!");
        if (edge.srcNodeName == "sensor") {
            resolutions.try_emplace({edge.srcNodeName, edge.srcSpaceIndex}, sensors.at(edge.srcSpaceIndex));
        }
        // An edge with several transforms gives its destination no size; unless another edge
        // supplies one, that node is registered without it.
        if (edge.transformDescs.size() > 1) {
            continue;
        }
        const TransformDesc& desc = edge.transformDescs.front();
        const std::pair<std::string, VXR::SpaceIndex> dstKey{edge.dstNodeName, edge.dstSpaceIndex};
        if (desc.type == MERVAL_TYPE_TABLE) {
            if (desc.stepName == "stitching_transform") {
                // The source index picks a slot in stitch.outputs, so it is checked against the
                // record's capacity first. Each output has its own width, while the height is
                // common to them.
                if (edge.srcSpaceIndex >= kMaxStitchedSensors) {
                    VXR::Log(EnumLogLevel::Verbose) << "Missing resolution from source node: " << edge.srcNodeName
                                                    << std::endl;
                } else {
                    resolutions.try_emplace(dstKey, VXR::Resolution{stitch.outputs[edge.srcSpaceIndex].width,
                                                        area.stitchedHeight});
                }
            } else if (desc.stepName == "horizon_straightening") {
                resolutions.try_emplace(
                    dstKey, VXR::Resolution{ToUnsigned(area.outputWidth), ToUnsigned(area.outputHeight)});
            } else if (desc.stepName == "trfm_dewarp") {
                VXR::Resolution resolution;
                if (QMF::GetResolution(desc.transformChannel, desc.aspectRatio, resolution)) {
                    resolutions.try_emplace(dstKey, resolution);
                } else {
                    // QMF gave no size for this channel and aspect ratio, so the edge is put aside
                    // and left out of this graph. Keeping its address is fine because the edge
                    // list does not change in this method.
                    deferred.push_back(&edge);
                }
            } else {
                throw VXR::Exception::Base("Unknown step using transform tables: '" + desc.stepName + "'");
            }
        } else if (desc.type == MERVAL_TYPE_MATRIX) {
            if (desc.stepName == "blend" || desc.stepName == "trfm_rotate" || desc.stepName == "stitching_rotation") {
                resolutions.try_emplace(
                    dstKey, VXR::Resolution{ToUnsigned(area.outputWidth), ToUnsigned(area.outputHeight)});
            } else {
                throw VXR::Exception::Base("Unknown step using matrices: '" + desc.stepName + "'");
            }
        } else {
            // The remaining types leave the size as it is: with sensor 0 at 3840 by 2160, a
            // pass-through to mask 0 makes mask 0 the same size. A source without a size is logged
            // and gives none to the destination.
            const auto source = resolutions.find({edge.srcNodeName, edge.srcSpaceIndex});
            if (source == resolutions.end()) {
                VXR::Log(EnumLogLevel::Verbose) << "Missing resolution from source node: " << edge.srcNodeName
                                                << std::endl;
            } else {
                const VXR::Resolution resolution = source->second;
                resolutions.try_emplace(dstKey, resolution);
            }
        }
    }

    std::unordered_map<std::string, std::unordered_map<VXR::SpaceIndex, NodeID>> nodeIDs;
    // The ends of deferred edges are added too; it is the edge alone that is held back. The nested
    // map lets the edge loop find an id by name and index.
    for (const auto& [name, indices] : nodes) {
        for (const VXR::SpaceIndex index : indices) {
            const NodeID node = RegisterNode(subGraph, name, index, resolutions);
            nodeIDs[name].try_emplace(index, node);
        }
    }

    for (const auto& edge : edges) {
        bool isDeferred = false;
        for (const TransformEdge* other : deferred) {
            isDeferred = isDeferred || SameEnds(edge, *other);
        }
        if (isDeferred) {
            continue;
        }
        const auto src = nodeIDs.find(edge.srcNodeName);
        // The nodes were gathered from these same edges, so a miss means the two arguments do not
        // belong to the same build.
        VXR::Assert(src != nodeIDs.end(), "Missing node ID!");
        const auto srcNode = src->second.find(edge.srcSpaceIndex);
        VXR::Assert(srcNode != src->second.end(), "Missing node ID!");
        const auto dst = nodeIDs.find(edge.dstNodeName);
        VXR::Assert(dst != nodeIDs.end(), "Missing node ID!");
        const auto dstNode = dst->second.find(edge.dstSpaceIndex);
        VXR::Assert(dstNode != dst->second.end(), "Missing node ID!");
        m_TranscoderManager.RegisterBidirectionalEdge(subGraph, edge, srcNode->second, dstNode->second, resolutions);
    }
    return true;
}

VXR::GraphSystem::NodeID PluginImpl::RegisterNode(VXR::GraphSystem::ISubGraph& subGraph, const std::string& name,
    VXR::SpaceIndex index, const ResolutionData& resolutions)
{
    std::optional<VXR::Resolution> resolution;
    const auto found = resolutions.find({name, index});
    if (found == resolutions.end()) {
        // Not an error: a named node is then added with an empty resolution.
        VXR::Log(EnumLogLevel::Verbose) << "Failed to find resolution for node: " << name << std::endl;
    } else {
        resolution = found->second;
    }
    if (const auto space = ParseNodeName(name)) {
        return subGraph.AddNode(VXR::Space(*space, index), resolution);
    }
    if (IsAnonymousNodeName(name)) {
        // A node without a Space value is added by coordinate type, taken from a
        // default-constructed variant, and by a text name. The appended index keeps the indices of
        // one node apart: ANONYMOUS_0 at index 2 is added as ANONYMOUS_02. The resolution is not
        // passed on here.
        const auto coordinateType = VXR::Core::CoordinateHelper::GetCoordinateTypeID(
            VXR::Coordinate::CoordinateVariant{});
        return subGraph.AddAnonymousNode(coordinateType, name + std::to_string(index));
    }
    throw VXR::Exception::Base("The node name: '" + name + "' could not be parsed!");
}

} // namespace VXR::ImagePipeline::Service
