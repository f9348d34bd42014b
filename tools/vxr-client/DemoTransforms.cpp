/*
 * Computes five fixed edges and packs each with its record and a callable that publishes it, so
 * that a caller can handle tables, matrices and crops alike. MakeDemoEdges works out the
 * coefficients, and MakeEdge hides the type of each record. Registering and unregistering cover
 * the same three types that the edges use, so a new type needs a line in both. Some matrices work
 * in pixels and name their picture sizes, while another works in normalised coordinates and sets
 * none.
 */
#include "DemoTransforms.hpp"

#include "Common/Packet/TransformData.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypeCrop.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/GraphSystem/NodeID.hpp"

#include <cmath>
#include <memory>

namespace VXR::Tools::Client {

namespace {

using namespace ImagePipeline;
using GraphSystem::EdgeID;
using GraphSystem::NodeID;

const NodeID kSensor(Space(EnumSpace::SENSOR, 0));
const NodeID kYuv(Space(EnumSpace::YUV, 0));
const NodeID kOverlay(Space(EnumSpace::DEST_OVERLAY, 0));
const NodeID kEncoded(Space(EnumSpace::ENCODED, 0));

// The closure shares one constant copy of the record, since std::function needs a callable that
// can be copied and a captured unique_ptr could not be. Every call to publish hands over a fresh
// copy, so the same edge can be published again.
template <typename T>
DemoEdge MakeEdge(const EdgeID& edge, const T& record)
{
    auto shared = std::make_shared<const T>(record);
    auto publish = [edge, shared](const PluginSystem::Service::PluginAPI& api) {
        return api.RegisterTransformData(edge, 0, std::make_unique<T>(*shared));
    };
    // The values are matched to the members of DemoEdge by position, so their order has to follow
    // the declaration.
    return {edge, Core::TypeHash<T>(), Core::TypeName<T>(), sizeof(Packet::Transform::Data<T>), std::move(publish)};
}

template <typename T>
using ServiceHandler = TransformSystem::Service::TransformTypeHandler<T>;

// x' = a·x + e, y' = d·y + f.
TransformTypeMatrix ScaleAndShift(double a, double d, double e, double f)
{
    TransformTypeMatrix matrix;
    // The shifts e and f are the seventh and eighth values, so the matrix is listed column by
    // column.
    matrix.m = {a, 0, 0, 0, d, 0, e, f, 1};
    return matrix;
}

// A barrel-like dewarp: points move towards the centre the further out they lie.
std::unique_ptr<TransformTypeTableSmallX1> DewarpTable()
{
    auto table = std::make_unique<TransformTypeTableSmallX1>();
    auto& t = table->tables[0];
    constexpr std::uint16_t cell = 64;
    t.info.cellWidth = t.info.cellHeight = cell;
    // A grid needs one point more than it has cells. 1080 / 64 = 16.875, so 17 cells cover the
    // height and reach 8 pixels past the picture; that makes 31 · 18 = 558 points.
    t.info.columnCount = 31; // 30 cells span 1920 pixels
    t.info.rowCount = 18;    // 17 cells span 1088 pixels
    t.info.pointCount = t.info.columnCount * t.info.rowCount;
    t.info.srcWidth = t.info.dstWidth = 1920;
    t.info.srcHeight = t.info.dstHeight = 1080;
    // The centre lies between the first and the last pixel: (1920 - 1) / 2 = 959.5 and (1080 - 1)
    // / 2 = 539.5.
    const double cx = 959.5;
    const double cy = 539.5;
    const double radius2 = cx * cx + cy * cy;
    for (std::uint32_t r = 0; r < t.info.rowCount; ++r) {
        for (std::uint32_t c = 0; c < t.info.columnCount; ++c) {
            const double x = c * cell - cx;
            const double y = r * cell - cy;
            // The factor falls from 1 at the centre to 0.92 in the corner: the point for pixel (0,
            // 0) becomes (959.5 - 882.74, 539.5 - 496.34) = (76.76, 43.16).
            const double scale = 1.0 - 0.08 * (x * x + y * y) / radius2;
            t.points[r * t.info.columnCount + c] = {static_cast<float>(cx + x * scale), static_cast<float>(cy + y * scale)};
        }
    }
    return table;
}

} // namespace

std::vector<DemoEdge> MakeDemoEdges()
{
    // The zoom in pixels: overlay = (yuv - centre) · 1.25 · (1279 / 1919) + overlay centre.
    const double sx = 1.25 * 1279.0 / 1919.0;
    const double sy = 1.25 * 719.0 / 1079.0;
    // The shift makes the centres meet: 639.5 - 959.5 · sx = -159.875. Overlay column 0 then shows
    // YUV column 159.875 / sx = 191.9, a tenth of the way in, as a 1.25 x zoom shows 80 % of the
    // width.
    TransformTypeMatrix zoom = ScaleAndShift(sx, sy, 639.5 - 959.5 * sx, 359.5 - 539.5 * sy);
    zoom.srcWidth = 1920;
    zoom.srcHeight = 1080;
    zoom.dstWidth = 1280;
    zoom.dstHeight = 720;
    // The exact inverse: the factors are inverted, the two centres trade places in the shift, and
    // the picture sizes are swapped.
    TransformTypeMatrix unzoom = ScaleAndShift(1 / sx, 1 / sy, 959.5 - 639.5 / sx, 539.5 - 359.5 / sy);
    unzoom.srcWidth = 1280;
    unzoom.srcHeight = 720;
    unzoom.dstWidth = 1920;
    unzoom.dstHeight = 1080;

    // The overlay window at (320, 180) of the encoded picture, and the way back in normalised terms.
    const TransformTypeCrop window{320, 180, 1280, 720, 1920, 1080};
    // This gives 1.5 · x - 0.25 on both axes. The window's left edge, 320 / 1920 = 1/6, comes out
    // at 0 and its right edge, 1600 / 1920 = 5/6, at 1.
    const TransformTypeMatrix unwindow = ScaleAndShift(1920.0 / 1280, 1080.0 / 720, -320.0 / 1280, -180.0 / 720);

    std::vector<DemoEdge> edges;
    // The temporary table lives until the end of the statement, and MakeEdge has made its own copy
    // by then.
    edges.push_back(MakeEdge(EdgeID(kSensor, kYuv, 0), *DewarpTable()));
    edges.push_back(MakeEdge(EdgeID(kYuv, kOverlay, 0), zoom));
    edges.push_back(MakeEdge(EdgeID(kOverlay, kEncoded, 0), window));
    edges.push_back(MakeEdge(EdgeID(kEncoded, kOverlay, 0), unwindow));
    edges.push_back(MakeEdge(EdgeID(kOverlay, kYuv, 0), unzoom));
    return edges;
}

Resolution GetDemoResolution(const NodeID& node)
{
    return node == kOverlay ? Resolution{1280, 720} : Resolution{1920, 1080};
}

void RegisterDemoTypes(const PluginSystem::Service::PluginAPI& api)
{
    auto& types = api.GetTransformTypeManager();
    types.RegisterTransformTypeBase<ServiceHandler<TransformTypeTableSmallX1>>(types.GetConnectionManager());
    types.RegisterTransformTypeBase<ServiceHandler<TransformTypeMatrix>>(types.GetConnectionManager());
    types.RegisterTransformTypeBase<ServiceHandler<TransformTypeCrop>>(types.GetConnectionManager());
}

void UnregisterDemoTypes(const PluginSystem::Service::PluginAPI& api)
{
    auto& types = api.GetTransformTypeManager();
    types.UnregisterTransformType<TransformTypeTableSmallX1>();
    types.UnregisterTransformType<TransformTypeMatrix>();
    types.UnregisterTransformType<TransformTypeCrop>();
}

} // namespace VXR::Tools::Client
