#pragma once

#include "Service/Backend/KORVEX8/Backend.hpp"
#include "Service/Backend/KORVEX8/TransformEdge.hpp"
#include "Service/Backend/KORVEX8/TransformInfo.hpp"
#include "Service/Backend/KORVEX8/TransformStep.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace VXR::ImagePipeline::Service {

// Turns the driver's pipeline steps into graph edges. Remembers, for the plugin's whole
// life, which steps' driver data was not usable yet ("waiting" steps).
class TransformStepResolver {
public:
    using Channels = std::vector<std::uint8_t>;

    // Fills missing ends, splits multi-node destinations, joins disagreeing neighbours with
    // pass-through steps and names the nodes between steps that name none.
    void ResolveIncompleteSteps(std::vector<TransformStep>& steps);
    // Appends the edges of every step; false when a step's driver data is not usable yet.
    bool ResolveMultiChannelSteps(const Backend& backend, const Channels& channels,
        const std::vector<TransformStep>& steps, std::vector<TransformEdge>& edges);
    // Whether one of the names is a step that is waiting for its driver data.
    bool HasWaitingSteps(const std::unordered_set<std::string>& names) const;
    // Gives back the registrations kept for waiting steps; before the driver is closed, which
    // counts a registration still held as a broken rule.
    void ReleaseHeldRegistrations(const Backend& backend);

private:
    void HandleTransformStepDewarp(
        const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges);
    bool HandleTransformStepStitchingTransform(
        const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges);
    bool HandleTransformStepBlend(
        const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges);
    bool HandleTransformStepHorizonStraightening(
        const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges);
    bool HandleTransformStepOther(
        const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges);
    // Registers the step and, unless its driver type differs from the required one, makes its edges.
    bool HandleRegisteredStep(const Backend& backend, Channels channels, const TransformStep& step,
        std::vector<TransformEdge>& edges, std::optional<merval_transform_type> required);
    void HandleTransformStepMultiview(
        const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges);
    void HandleTransformStepPassThrough(
        const Backend& backend, Channels channels, const TransformStep& step, std::vector<TransformEdge>& edges);
    void HandleTransformStepOtherBase(const Backend& backend, Channels channels, const TransformStep& step,
        std::vector<TransformEdge>& edges, merval_transform_type type);

    bool TryRegistering(const std::string& key, const Backend& backend, TransformInfo& info, bool quiet);
    bool TryUpdate(const std::string& key, const Backend& backend, TransformInfo& info, bool quiet);
    void Unregister(const std::string& key, const Backend& backend, TransformInfo& info);
    bool StateRegister(const std::string& key, const Backend& backend, TransformInfo& info, bool& waiting, bool quiet);

    bool& WaitingFlag(const std::string& key);

    std::unordered_map<std::string, bool> m_WaitingSteps;
    // Keys whose driver registration this resolver holds right now, with the record it was made
    // with. A waiting step is asked for its state only when its registration was kept; one whose
    // registration failed registers again, since the driver holds nothing to ask about.
    std::unordered_map<std::string, TransformInfo> m_HeldRegistrations;
};

} // namespace VXR::ImagePipeline::Service
