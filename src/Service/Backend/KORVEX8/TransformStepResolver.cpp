/*
 * Turns the driver's step list into graph edges in two stages. The first completes the node names
 * so that neighbouring steps connect; the second walks the steps in order, asks the driver for
 * each step's transform and appends edges that build on earlier ones. A step whose data is not
 * ready is flagged as waiting, and its registration may stay held, so the next build asks for an
 * update instead of registering again. These flags and held records outlast a single build, and
 * the held ones must be released before the driver is closed.
 */
#include "Service/Backend/KORVEX8/TransformStepResolver.hpp"

#include "Common/Exception/IOCTL.hpp"
#include "Common/Log/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>

namespace VXR::ImagePipeline::Service {

namespace {

constexpr const char* kDewarp = "trfm_dewarp";
constexpr const char* kMultiview = "multiview";
constexpr std::string_view kPassThroughPrefix = "PASS_THROUGH_";
constexpr unsigned kRegisterAttempts = 10;
constexpr int kBusy = 16;

// Returns at least one entry: an empty text gives one empty name, and "mask, " gives "mask" and an
// empty name. The caller relies on a size of 1 meaning that there is nothing to split.
std::vector<std::string> SplitNodeNames(const std::string& text)
{
    constexpr std::string_view separator = ", ";
    std::vector<std::string> names;
    std::string_view rest = text;
    for (;;) {
        const auto at = rest.find(separator);
        names.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos) {
            return names;
        }
        rest.remove_prefix(at + separator.size());
    }
}

// The name shows both ends, as in PASS_THROUGH_mask_yuv. ResolveMultiChannelSteps recognises the
// step by the prefix and asks the driver nothing for it.
TransformStep PassThroughStep(const std::string& from, const std::string& to)
{
    return {std::string(kPassThroughPrefix) + from + "_" + to, from, to};
}

// The destination space indices of the edges that end at `node`, each once, in the order met.
std::vector<SpaceIndex> IndicesEndingAt(const std::vector<TransformEdge>& edges, const std::string& node)
{
    std::vector<SpaceIndex> indices;
    for (const auto& edge : edges) {
        if (edge.dstNodeName == node &&
            std::find(indices.begin(), indices.end(), edge.dstSpaceIndex) == indices.end()) {
            indices.push_back(edge.dstSpaceIndex);
        }
    }
    return indices;
}

// One edge per index that already reaches the step's source, appended after the existing ones.
void ContinueEdges(const TransformStep& step, const TransformDesc& desc, std::vector<TransformEdge>& edges)
{
    // The index list is complete before the first push_back, so the loop does not read edges while
    // they grow. If indices 0 and 2 end at mask, a step from mask to yuv adds edges 0 to 0 and 2
    // to 2. If no edge reaches the source, nothing is added.
    for (const SpaceIndex index : IndicesEndingAt(edges, step.srcNodeName)) {
        edges.push_back(
            {step.stepName + "_" + std::to_string(index), {desc}, step.srcNodeName, index, step.dstNodeName, index});
    }
}

// (columns - 1) / (rows - 1) of a table, in single precision.
float AspectRatio(const merval_transform_table& table)
{
    // Counts the cells between grid points, not the points: 33 columns and 19 rows give 32 / 18,
    // about 1.78.
    const float columns = static_cast<float>(table.columns);
    const float rows = static_cast<float>(table.rows);
    return (columns - 1.0F) / (rows - 1.0F);
}

// Blocks the calling thread; a signal does not cut the pause short.
void Pause(unsigned milliseconds)
{
    // 1500 ms becomes 1 s and 500000000 ns. The split is needed because nanosleep refuses a
    // nanosecond part of a full second or more.
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    timespec remaining{};
    // After EINTR, remaining holds the time not yet slept and becomes the next request. Another
    // error ends the wait.
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

} // namespace

// Works in place, and the order of its passes matters: destinations are split before gaps are
// closed, because the gap pass compares single names. Afterwards a step ends where the next one
// starts, except around dewarp and multiview, which run side by side.
void TransformStepResolver::ResolveIncompleteSteps(std::vector<TransformStep>& steps)
{
    if (steps.empty()) {
        return;
    }

    // Ends.
    if (steps.front().srcNodeName.empty()) {
        steps.front().srcNodeName = "sensor";
    }
    if (steps.back().dstNodeName.empty()) {
        steps.back().dstNodeName = "encoded";
    }

    // Split destinations.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto names = SplitNodeNames(steps[i].dstNodeName);
        if (names.size() == 1) {
            continue;
        }
        // The step keeps the first name, and pass-throughs lead on through the others: with "mask,
        // yuv" it ends at mask and is followed by PASS_THROUGH_mask_yuv.
        steps[i].dstNodeName = names.front();
        const std::size_t next = i + 1;
        const bool nextStartsEmpty = next < steps.size() && steps[next].srcNodeName.empty();
        std::size_t at = i;
        for (std::size_t n = 1; n < names.size(); ++n) {
            // With "mask, " before a step that has no source, no pass-through is needed: the gap
            // pass copies mask across. If the next step does name a source, the inserted
            // pass-through gets its missing end from there.
            if (names[n].empty() && nextStartsEmpty) {
                continue;
            }
            steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(++at), PassThroughStep(names[n - 1], names[n]));
        }
        // Goes on after the last inserted step, since the inserted ones hold single names.
        i = at;
    }

    // Close gaps.
    unsigned anonymous = 0;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        // References into the vector: they must not be used once an insert has moved the elements.
        std::string& a = steps[i].dstNodeName;
        std::string& b = steps[i + 1].srcNodeName;
        if (a.empty() && b.empty()) {
            // Two empty ends get a fresh shared name, ANONYMOUS_0, then ANONYMOUS_1 and so on. A
            // dewarp step followed by multiview is passed over here, because the pairing pass
            // below takes its names from the outer ends.
            if (steps[i].stepName != kDewarp && steps[i + 1].stepName != kMultiview) {
                a = b = "ANONYMOUS_" + std::to_string(anonymous++);
            }
        } else if (a.empty()) {
            a = b;
        } else if (b.empty()) {
            b = a;
        } else if (a != b) {
            // Built before the insert, while a and b are still valid. The next round compares the
            // new step with the old successor; their names match, so a gap gets one pass-through
            // and no more.
            const TransformStep between = PassThroughStep(a, b);
            steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(i + 1), between);
        }
    }

    // Pair dewarp and multiview: both span the same nodes.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (steps[i].stepName == kDewarp && steps[i + 1].stepName == kMultiview) {
            // Dewarp from mask to an empty name, followed by multiview from an empty name to yuv,
            // becomes two steps that both run from mask to yuv.
            steps[i].dstNodeName = steps[i + 1].dstNodeName;
            steps[i + 1].srcNodeName = steps[i].srcNodeName;
        }
    }
}

// Steps are handled in list order because later handlers search the edges for the indices that
// reach their source node. The first step that is not ready ends the walk with the edges partly
// filled, so the caller must discard them on false. Dewarp, pass-through and multiview report no
// such result.
bool TransformStepResolver::ResolveMultiChannelSteps(const Backend& backend, const Channels& channels,
    const std::vector<TransformStep>& steps, std::vector<TransformEdge>& edges)
{
    for (const auto& step : steps) {
        const std::string& name = step.stepName;
        bool resolved = true;
        if (name == kDewarp) {
            HandleTransformStepDewarp(backend, channels, step, edges);
        } else if (name == "stitching_transform") {
            resolved = HandleTransformStepStitchingTransform(backend, channels, step, edges);
        } else if (name == "blend") {
            resolved = HandleTransformStepBlend(backend, channels, step, edges);
        } else if (name == "horizon_straightening") {
            resolved = HandleTransformStepHorizonStraightening(backend, channels, step, edges);
        } else if (name.starts_with(kPassThroughPrefix)) {
            HandleTransformStepPassThrough(backend, channels, step, edges);
        } else if (name == kMultiview) {
            HandleTransformStepMultiview(backend, channels, step, edges);
        } else {
            resolved = HandleTransformStepOther(backend, channels, step, edges);
        }
        if (!resolved) {
            return false;
        }
    }
    return true;
}

bool TransformStepResolver::HasWaitingSteps(const std::unordered_set<std::string>& names) const
{
    for (const auto& [key, waiting] : m_WaitingSteps) {
        // Multiview keys end in a channel number, so a key is cut at its first digit: multiview3
        // is compared as multiview. A key without digits is used whole.
        if (waiting && names.contains(key.substr(0, key.find_first_of("0123456789")))) {
            return true;
        }
    }
    return false;
}

void TransformStepResolver::ReleaseHeldRegistrations(const Backend& backend)
{
    // The first entry is fetched afresh each round because Unregister erases it.
    while (!m_HeldRegistrations.empty()) {
        // A copy: Unregister forgets the key it is given.
        auto [key, info] = *m_HeldRegistrations.begin();
        Unregister(key, backend, info);
    }
}

// Makes one edge per channel, from source index 0 to the channel's own index: channel 2 gives
// trfm_dewarp_2 from 0 to 2. Each round registers, reads and unregisters before the next begins,
// so the channels can share the step name as key. A channel whose registration is refused gets no
// edge, and the others go on.
void TransformStepResolver::HandleTransformStepDewarp(
    const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges)
{
    for (const std::uint8_t c : channels) {
        TransformEdge edge{step.stepName + "_" + std::to_string(c), {}, step.srcNodeName, 0, step.dstNodeName, c};
        TransformDesc desc{step.stepName, MERVAL_TYPE_NO_TRANSFORM, 0, c, 0, 0.0F};
        TransformInfo info = TransformInfo::Make(0, step.stepName, c);
        VXR::Log(EnumLogLevel::Verbose) << "stepName=" << step.stepName << std::endl;

        // Channel 0 has no driver data of its own: it stays a pass-through.
        if (c != 0) {
            // A refused registration leaves nothing to give back: the driver counts unregistering it
            // as a broken rule.
            if (!TryRegistering(step.stepName, backend, info, true)) {
                continue;
            }
            VXR::Log(EnumLogLevel::Verbose) << "stepName='" << step.stepName << "' Backend returned transform.type='"
                                            << ToString(info.type) << "'" << std::endl;
            if (info.type == MERVAL_TYPE_TABLE) {
                const auto tables = backend.ReadTransformDataTable(info);
                if (tables) {
                    // RegisterNodesAndEdges later passes this ratio to QMF to find the channel's
                    // size. If the tables cannot be read, it stays 0 and the edge is still made.
                    desc.aspectRatio = AspectRatio(tables->tables[0]);
                } else {
                    VXR::Log(EnumLogLevel::Error) << "Failed to get data from data handle of tables: ["
                                                  << info.ToString() << "]" << std::endl;
                }
            }
            Unregister(step.stepName, backend, info);
            desc.type = info.type;
        }
        edge.transformDescs.push_back(desc);
        edges.push_back(std::move(edge));
    }
}

bool TransformStepResolver::HandleTransformStepStitchingTransform(
    const Backend& backend, Channels /*channels*/, const TransformStep& step, std::vector<TransformEdge>& edges)
{
    TransformInfo info = TransformInfo::Make(0, step.stepName, 0);
    // Refers to the stored flag, so a change made here lasts beyond this build and is seen by
    // HasWaitingSteps.
    bool& waiting = WaitingFlag(step.stepName);
    if (!StateRegister(step.stepName, backend, info, waiting, false)) {
        return false;
    }
    if (info.type != MERVAL_TYPE_TABLE) {
        // Registered, but the driver has no table yet. The registration stays held, so the next
        // build takes the update path in StateRegister, and a notification that names this step
        // starts that build.
        waiting = true;
        return false;
    }
    const auto tables = backend.ReadTransformDataTable(info);
    Unregister(step.stepName, backend, info);
    if (!tables) {
        VXR::Log(EnumLogLevel::Error) << "Failed to get data from data handle of tables: [" << info.ToString() << "]"
                                      << std::endl;
        return false;
    }
    std::size_t count = tables->count;
    // The count comes from the driver and is capped to keep the loop inside the table array.
    if (count > kMaxTables) {
        VXR::Log(EnumLogLevel::Info) << "The table collection of '" << step.stepName << "' counts " << count
                                     << " tables; it holds " << kMaxTables << std::endl;
        count = kMaxTables;
    }
    // Table i serves the edge from index i to index i, and its position goes into the descriptor.
    // Three tables give stitching_transform_0 to stitching_transform_2.
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = static_cast<SpaceIndex>(i);
        const TransformDesc desc{step.stepName, MERVAL_TYPE_TABLE, 0, 0, i, AspectRatio(tables->tables[i])};
        edges.push_back(
            {step.stepName + "_" + std::to_string(i), {desc}, step.srcNodeName, index, step.dstNodeName, index});
    }
    return true;
}

bool TransformStepResolver::HandleTransformStepBlend(
    const Backend& backend, Channels /*channels*/, const TransformStep& step, std::vector<TransformEdge>& edges)
{
    TransformInfo info = TransformInfo::Make(0, step.stepName, 0);
    bool& waiting = WaitingFlag(step.stepName);
    if (!StateRegister(step.stepName, backend, info, waiting, false)) {
        return false;
    }
    MappedData<merval_transform_matrix> matrices;
    try {
        matrices = backend.ReadTransformDataMatrix(info);
    } catch (...) {
        // A driver type other than a matrix: the registration must not outlive the step.
        Unregister(step.stepName, backend, info);
        throw;
    }
    Unregister(step.stepName, backend, info);
    if (!matrices) {
        VXR::Log(EnumLogLevel::Error) << "Failed to get data from data handle of matrices: [" << info.ToString()
                                      << "]" << std::endl;
        return false;
    }

    auto indices = IndicesEndingAt(edges, step.srcNodeName);
    // The indices come in the order met, but matrix i belongs to the i-th lowest one. Indices 2
    // and 0 become 0 and 2, so matrix 1 goes to index 2.
    std::sort(indices.begin(), indices.end());
    const std::size_t matrixCount = matrices->count;
    if (matrixCount != indices.size()) {
        VXR::Log(EnumLogLevel::Info)
            << "The number of blend matrices does not match the number of src node indices: Matrices: "
            << matrixCount << ", Node Indicies: " << indices.size() << std::endl;
    }
    // A mismatch is logged, not refused, and complete pairs still become edges: with three
    // matrices and two indices, the third matrix is left out. The edges share destination index 0,
    // where the blended sources meet.
    for (std::size_t i = 0; i < std::min(matrixCount, indices.size()); ++i) {
        const SpaceIndex b = indices[i];
        const TransformDesc desc{step.stepName, info.type, 0, 0, i, 0.0F};
        edges.push_back({step.stepName + "_" + std::to_string(b), {desc}, step.srcNodeName, b, step.dstNodeName, 0});
    }
    return true;
}

bool TransformStepResolver::HandleTransformStepHorizonStraightening(
    const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges)
{
    return HandleRegisteredStep(backend, std::move(channels), step, edges, MERVAL_TYPE_TABLE);
}

bool TransformStepResolver::HandleTransformStepOther(
    const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges)
{
    return HandleRegisteredStep(backend, std::move(channels), step, edges, std::nullopt);
}

// Common path for steps that have one transform for all their indices. With a required type, a
// different answer leaves the step waiting; without one, whatever type the driver reports is
// accepted.
bool TransformStepResolver::HandleRegisteredStep(const Backend& backend, Channels channels, const TransformStep& step,
    std::vector<TransformEdge>& edges, std::optional<merval_transform_type> required)
{
    TransformInfo info = TransformInfo::Make(0, step.stepName, 0);
    bool& waiting = WaitingFlag(step.stepName);
    if (!StateRegister(step.stepName, backend, info, waiting, false)) {
        return false;
    }
    // The registration stays, so the next attempt asks for its current state.
    if (required && info.type != *required) {
        waiting = true;
        return false;
    }
    // The edges need nothing but the type from the record, so the registration can go before they
    // are made.
    Unregister(step.stepName, backend, info);
    HandleTransformStepOtherBase(backend, std::move(channels), step, edges, info.type);
    return true;
}

// Adds no edges of its own. Channels are tracked apart, under keys such as multiview3, so one can
// wait without stopping the build or the other channels.
void TransformStepResolver::HandleTransformStepMultiview(
    const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges)
{
    for (const std::uint8_t c : channels) {
        const std::string key = step.stepName + std::to_string(c);
        // The channel goes into the record's channel field here, whereas dewarp passes it as the
        // transform channel.
        TransformInfo info = TransformInfo::Make(c, step.stepName, 0);
        bool& waiting = WaitingFlag(key);
        if (StateRegister(key, backend, info, waiting, true)) {
            if (info.type != MERVAL_TYPE_MULTIVIEW) {
                // The channel keeps its dewarped edge for now, and the held registration is asked
                // for an update in the next build.
                waiting = true;
                continue;
            }
            Unregister(key, backend, info);
        }
        // The multiview picture replaces this channel's dewarped one.
        const auto dewarped = std::find_if(edges.begin(), edges.end(), [c](const TransformEdge& edge) {
            // The dewarp handler stores the channel in transformChannel, which is what ties an
            // edge to this channel. Its edges must already be in the list, so dewarp has to
            // precede multiview.
            return edge.name.size() > 11 && edge.name.starts_with("trfm_dewarp_") && !edge.transformDescs.empty() &&
                   edge.transformDescs.front().transformChannel == c;
        });
        if (dewarped != edges.end()) {
            edges.erase(dewarped);
        }
    }
}

void TransformStepResolver::HandleTransformStepPassThrough(
    const Backend& /*backend*/, Channels /*channels*/, const TransformStep& step, std::vector<TransformEdge>& edges)
{
    ContinueEdges(step, {"", MERVAL_TYPE_NO_TRANSFORM, 0, 0, 0, 0.0F}, edges);
}

void TransformStepResolver::HandleTransformStepOtherBase(const Backend& /*backend*/, Channels /*channels*/,
    const TransformStep& step, std::vector<TransformEdge>& edges, merval_transform_type type)
{
    const TransformDesc desc{step.stepName, type, 0, 0, 0, 0.0F};
    // With no edges yet there is no index to continue, and ContinueEdges would add nothing. One
    // edge from index 0 to index 0 starts the chain instead.
    if (edges.empty()) {
        edges.push_back({step.stepName + "_0", {desc}, step.srcNodeName, 0, step.dstNodeName, 0});
        return;
    }
    ContinueEdges(step, desc, edges);
}

bool TransformStepResolver::TryRegistering(
    const std::string& key, const Backend& backend, TransformInfo& info, bool quiet)
{
    for (unsigned k = 0; k < kRegisterAttempts; ++k) {
        try {
            backend.RegisterToTransform(info);
            // Keeps the record after the call, under the key that Unregister later erases, so that
            // a registration left open can still be given back at the end.
            m_HeldRegistrations.insert_or_assign(key, info);
            return true;
        } catch (const VXR::Exception::IOCTL& e) {
            VXR::Log(EnumLogLevel::Verbose) << "Attempt " << (k + 1) << " of " << kRegisterAttempts
                                            << " to register '" << key << "' transform: [" << info.ToString()
                                            << "] failed with exception: " << e.what() << std::endl;
        }
        // The wait doubles with each refusal, from 100 ms up to 51200 ms, so ten refusals block
        // the calling thread for 102.3 s in all. IOCTL errors are retried; other exceptions leave
        // at once.
        Pause(100U << k);
    }
    // The quiet callers, dewarp and multiview, go on with the build after a refusal, so it is
    // logged at a lower level for them.
    VXR::Log(quiet ? EnumLogLevel::Verbose : EnumLogLevel::Error)
        << "Exceeded maximum attempts to register to '" << key << "' transform: [" << info.ToString() << "]"
        << std::endl;
    return false;
}

bool TransformStepResolver::TryUpdate(const std::string& key, const Backend& backend, TransformInfo& info, bool quiet)
{
    try {
        backend.QueryUpdatedTransform(info);
        return true;
    } catch (const VXR::Exception::IOCTL& e) {
        // A busy driver is expected to pass, so it is not logged as an error. The step keeps its
        // waiting flag, and a later build asks again.
        const bool busy = e.GetErrorCode() == kBusy;
        VXR::Log(quiet || busy ? EnumLogLevel::Verbose : EnumLogLevel::Error)
            << "Failed to update '" << key << "' transform: [" << info.ToString() << "] Exception: " << e.what()
            << std::endl;
        return false;
    }
}

void TransformStepResolver::Unregister(const std::string& key, const Backend& backend, TransformInfo& info)
{
    // Forgotten before the driver is asked, so a refusal does not leave the entry behind and
    // ReleaseHeldRegistrations comes to an end.
    m_HeldRegistrations.erase(key);
    try {
        backend.UnregisterFromTransform(info);
    } catch (const VXR::Exception::IOCTL& e) {
        VXR::Log(EnumLogLevel::Error) << "Failed to unregister '" << key << "' transform: [" << info.ToString()
                                      << "] Exception: " << e.what() << std::endl;
    }
}

// True means the driver has answered, not that the data is ready: the caller must still check the
// type and set the flag again if it does not fit. On false the flag is left true, so a later
// notification for the step leads to a rebuild.
bool TransformStepResolver::StateRegister(
    const std::string& key, const Backend& backend, TransformInfo& info, bool& waiting, bool quiet)
{
    VXR::Log(EnumLogLevel::Verbose) << "stepName='" << key << "' waiting=" << (waiting ? 1 : 0) << std::endl;
    // Both conditions are needed. A step also waits after a refused registration, and then nothing
    // is held that could be updated, so it has to register anew.
    if (waiting && m_HeldRegistrations.contains(key)) {
        if (!TryUpdate(key, backend, info, quiet)) {
            return false;
        }
        waiting = false;
    } else if (!TryRegistering(key, backend, info, quiet)) {
        waiting = true;
        return false;
    } else {
        waiting = false;
    }
    VXR::Log(EnumLogLevel::Verbose) << "stepName='" << key << "' Backend returned transform.type='"
                                    << ToString(info.type) << "'" << std::endl;
    return true;
}

bool& TransformStepResolver::WaitingFlag(const std::string& key)
{
    // Creates the flag as false on first use and leaves an existing one as it is.
    return m_WaitingSteps.try_emplace(key, false).first->second;
}

} // namespace VXR::ImagePipeline::Service
