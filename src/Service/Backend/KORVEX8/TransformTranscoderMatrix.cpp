#include "Service/Backend/KORVEX8/TransformTranscoderMatrix.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"

#include <cstddef>
#include <cstring>
#include <string>

namespace VXR::ImagePipeline::Service {

namespace {

const VXR::Resolution& FindResolution(const ResolutionData& resolutions, const std::string& node, VXR::SpaceIndex index)
{
    const auto it = resolutions.find({node, index});
    VXR::Assert(it != resolutions.end(), [&] { return "Missing matrix resolution for node: '" + node + "'"; });
    return it->second;
}

} // namespace

TransformTranscoderMatrix::TransformTranscoderMatrix(const SetupData& setup, const ResolutionData& resolutions)
    : TransformTranscoder(setup)
{
    const auto& src = FindResolution(resolutions, setup.edge.srcNodeName, setup.edge.srcSpaceIndex);
    const auto& dst = FindResolution(resolutions, setup.edge.dstNodeName, setup.edge.dstSpaceIndex);
    m_SrcResolution = src;
    m_DstResolution = dst;
}

bool TransformTranscoderMatrix::TranscodeData(VXR::ImagePipeline::TransformTypeMatrix& record,
    const merval_transform_matrix& collection, const TransformDesc& desc, bool forward, unsigned char index)
{
    const std::uint64_t i = desc.index;
    if (i >= collection.count) {
        VXR::Log(EnumLogLevel::Error) << "Transform matrix collection does not contain the expected number of matrices!"
                                      << std::endl;
        return false;
    }
    // The count may promise more matrices than the driver's data holds.
    const std::size_t end = sizeof(merval_transform_matrix) + sizeof(merval_matrix) * (i + 1);
    if (end > GetReadableSize(index)) {
        VXR::Log(EnumLogLevel::Error) << "Transform matrix " << i << " ends at byte " << end
                                      << ", beyond the driver data of: '" << GetReadableSize(index) << "' bytes"
                                      << std::endl;
        return false;
    }
    merval_matrix fixed;
    std::memcpy(&fixed, reinterpret_cast<const unsigned char*>(&collection) + end - sizeof fixed, sizeof fixed);
    double r[6];
    for (std::size_t k = 0; k < 6; ++k) {
        r[k] = fixed.r[k] / 65536.0;
    }

    TransformTypeMatrix linear;
    linear.Set(r[0], r[1], r[2], r[3], 0.0, 0.0);
    TransformTypeMatrix result;
    if (desc.stepName == "trfm_rotate" || desc.stepName == "stitching_rotation") {
        // About the centre of the normalised picture; the driver's translation is not used.
        result = (TransformTypeMatrix::Identity().Translate(0.5, 0.5) * linear).Translate(-0.5, -0.5);
        if (forward) {
            result = result.GetInverse();
        }
    } else if (desc.stepName == "blend") {
        // A size of 0 would publish infinities as a placement.
        if (m_DstResolution.width == 0 || m_DstResolution.height == 0) {
            VXR::Log(EnumLogLevel::Error) << "Cannot place the picture of step '" << desc.stepName
                                          << "': the destination size " << m_DstResolution.width << " x "
                                          << m_DstResolution.height << " has no area" << std::endl;
            return false;
        }
        const double dstWidth = m_DstResolution.width;
        result = linear.Translate(-r[4] / dstWidth, -r[5] / static_cast<double>(m_DstResolution.height));
        result.m[0] = static_cast<double>(m_SrcResolution.width) / dstWidth;
        if (!forward) {
            result = result.GetInverse();
        }
    } else {
        throw VXR::Exception::Base("Unknown step using matrices: '" + desc.stepName + "'");
    }
    record.m = result.m;
    record.srcWidth = record.srcHeight = record.dstWidth = record.dstHeight = 0;
    return true;
}

} // namespace VXR::ImagePipeline::Service
