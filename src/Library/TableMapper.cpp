#include "Library/TableMapper.hpp"

#include "Common/TriangulationMath.hpp"
#include "Library/ListChunks.hpp"
#include "Library/Triangulator.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VXR_TABLE_MAPPER_X86 1
#endif

namespace VXR::ImagePipeline::Library {

namespace {

constexpr std::uint32_t kExactLimit = 1U << 15;

float PowerOfTwoReciprocal(std::uint16_t cell)
{
    return cell != 0 && (cell & (cell - 1U)) == 0 ? 1.0F / static_cast<float>(cell) : 0.0F;
}

float CellUnits(float pixel, float cell, float reciprocal)
{
    return reciprocal != 0.0F ? pixel * reciprocal : pixel / cell;
}

bool InExactRange(float value)
{
    return value >= 16.0F && value <= static_cast<float>(kExactLimit);
}

// A point's grid cell and the cell's top-left node.
struct Cell {
    std::uint32_t column;
    std::uint32_t row;
    std::uint32_t topLeft;
};

} // namespace

struct TableMapperKernels {
    using Cartesian2D = Coordinate::Cartesian2D;

    [[gnu::always_inline]] static bool FindCell(const TableMapper& m, float cellX, float cellY, Cell& cell)
    {
        cell.column = Triangulator::SaturateToUInt32(cellX);
        if (cell.column >= m.m_Info.columnCount || cell.column == m.m_Info.columnCount - 1U) {
            return false;
        }
        cell.row = Triangulator::SaturateToUInt32(cellY);
        if (cell.row >= m.m_Info.rowCount) {
            return false;
        }
        cell.topLeft = cell.row * m.m_Info.columnCount + cell.column;
        return cell.topLeft + m.m_Info.columnCount < m.m_Info.pointCount;
    }

    [[gnu::noinline]] static bool General(const TableMapper& m, const Point& pixel, const Cell& cell, Cartesian2D& result)
    {
        const auto triangle =
            Triangulator::FindEnclosingTriangle(pixel, m.m_Info, m.m_Nodes, cell.topLeft, cell.column, cell.row);
        if (!triangle.found) {
            return false;
        }
        const auto [i0, i1, i2] = triangle.indices;
        const auto& [A, B, C] = triangle.positions;
        Point destination = pixel;
        TriangulationMath::BarycentricInterpolation(destination, A, B, C, m.m_Nodes[i0], m.m_Nodes[i1], m.m_Nodes[i2]);
        result = {static_cast<double>(destination.x / m.m_DstX), static_cast<double>(destination.y / m.m_DstY)};
        return true;
    }

    // The straightforward form of the shortcut, for any processor.
    [[gnu::noinline]] static bool MapPortable(const TableMapper& m, const Cartesian2D& point, Cartesian2D& result)
    {
        const Point pixel{static_cast<float>(m.m_SrcX * point.x), static_cast<float>(m.m_SrcY * point.y)};
        Cell cell{};
        if (!FindCell(m, std::floor(CellUnits(pixel.x, m.m_CellX, m.m_ScaleX)) - m.m_FirstX,
                std::floor(CellUnits(pixel.y, m.m_CellY, m.m_ScaleY)) - m.m_FirstY, cell)) {
            return false;
        }
        const TableInfo& info = m.m_Info;
        const std::uint32_t x0 = (info.firstColumn + cell.column) * info.cellWidth;
        const std::uint32_t y0 = (info.firstRow + cell.row) * info.cellHeight;
        const std::uint32_t x1 = x0 + info.cellWidth;
        const std::uint32_t y1 = y0 + info.cellHeight;
        const std::uint32_t bottomLeft = cell.topLeft + info.columnCount;
        const Point& nTL = m.m_Nodes[cell.topLeft];
        const Point& nTR = m.m_Nodes[cell.topLeft + 1];
        const Point& nBL = m.m_Nodes[bottomLeft];
        const Point& nBR = m.m_Nodes[bottomLeft + 1];
        if (!(nTL.IsValid() && nTR.IsValid() && nBL.IsValid() && nBR.IsValid() && x1 <= kExactLimit &&
                y1 <= kExactLimit && InExactRange(pixel.x) && InExactRange(pixel.y))) {
            return General(m, pixel, cell, result);
        }
        const Point tl{static_cast<float>(x0), static_cast<float>(y0)};
        const Point tr{static_cast<float>(x1), static_cast<float>(y0)};
        const Point bl{static_cast<float>(x0), static_cast<float>(y1)};
        const Point br{static_cast<float>(x1), static_cast<float>(y1)};
        const double u = static_cast<double>(pixel.x) - static_cast<double>(x0);
        const double v = static_cast<double>(pixel.y) - static_cast<double>(y0);
        const double w = info.cellWidth;
        const double h = info.cellHeight;
        const double along = u * h + v * w;
        const double full = w * h;
        Point destination = pixel;
        if (u >= 0 && v >= 0 && along <= full) {
            TriangulationMath::BarycentricInterpolation(destination, tl, tr, bl, nTL, nTR, nBL);
        } else if (static_cast<double>(pixel.x) <= static_cast<double>(x1) &&
                   static_cast<double>(pixel.y) <= static_cast<double>(y1) && along >= full) {
            TriangulationMath::BarycentricInterpolation(destination, br, tr, bl, nBR, nTR, nBL);
        } else {
            return false;
        }
        result = {static_cast<double>(destination.x / m.m_DstX), static_cast<double>(destination.y / m.m_DstY)};
        return true;
    }

#if defined(VXR_TABLE_MAPPER_X86)
    // What the packed kernel needs of the table, in registers. Lanes 0 and 1 are x and y.
    //
    // In a full cell split along its top-right to bottom-left diagonal, both triangles share
    // the bottom-left node C, so p - C is common, and every corner difference of the barycentric
    // formulas is a whole cell size or zero, exactly as the single-precision subtraction of the
    // corners gives it. Upper triangle (top-left, top-right, bottom-left):
    //   nA = -h (px - x0) + -w (py - y1), nB = h (px - x0) + +0 (py - y1), d = w h;
    // lower triangle (bottom-right, top-right, bottom-left):
    //   nA as above, nB = +0 (px - x0) + w (py - y1), d = -(h w).
    struct Packed {
        __m128d src;
        __m128 cell;
        // Both cell sizes powers of two: dividing by them, or by their product, and
        // multiplying by the reciprocal round alike.
        bool powerOfTwoCells;
        __m128i firstIndex;
        __m128 cellSize;
        __m128 cellDown; // (0, h): from the top-left corner to the bottom-left one
        __m128d cellSizeWide;
        __m128d heightWidth;
        __m128d full;
        __m128 dst;
        // Indexed by the upper triangle: 0 the lower, 1 the upper one.
        __m128 kx[2];
        __m128 ky[2];
        __m128d d[2];
        __m128d reciprocalD[2];
        const Point* nodes;
        std::uint32_t columnCount;
        // Cells of a full grid that lie within the exact range; the others take the
        // straightforward way.
        std::uint32_t fastColumns;
        std::uint32_t fastRows;

        explicit Packed(const TableMapper& m)
        {
            const TableInfo& info = m.m_Info;
            const float w = m.m_CellX;
            const float h = m.m_CellY;
            src = _mm_set_pd(m.m_SrcY, m.m_SrcX);
            powerOfTwoCells = m.m_ScaleX != 0.0F && m.m_ScaleY != 0.0F;
            cell = powerOfTwoCells ? _mm_set_ps(1.0F, 1.0F, m.m_ScaleY, m.m_ScaleX) : _mm_set_ps(1.0F, 1.0F, h, w);
            firstIndex = _mm_set_epi32(0, 0, info.firstRow, info.firstColumn);
            cellSize = _mm_set_ps(0.0F, 0.0F, h, w);
            cellDown = _mm_set_ps(0.0F, 0.0F, h, 0.0F);
            cellSizeWide = _mm_set_pd(static_cast<double>(h), static_cast<double>(w));
            heightWidth = _mm_set_pd(static_cast<double>(w), static_cast<double>(h));
            full = _mm_set1_pd(static_cast<double>(w) * static_cast<double>(h));
            dst = _mm_set_ps(1.0F, 1.0F, m.m_DstY, m.m_DstX);
            kx[1] = _mm_set_ps(0.0F, 0.0F, h, -h);
            kx[0] = _mm_set_ps(0.0F, 0.0F, 0.0F, -h);
            ky[1] = _mm_set_ps(0.0F, 0.0F, 0.0F, -w);
            ky[0] = _mm_set_ps(0.0F, 0.0F, w, -w);
            d[1] = _mm_set1_pd(static_cast<double>(w * h));
            d[0] = _mm_set1_pd(static_cast<double>(-h * w));
            reciprocalD[1] = _mm_div_pd(_mm_set1_pd(1.0), d[1]);
            reciprocalD[0] = _mm_div_pd(_mm_set1_pd(1.0), d[0]);
            nodes = m.m_Nodes.data();
            columnCount = info.columnCount;
            fastColumns = FastCells(info.columnCount, info.cellWidth, info.firstColumn);
            fastRows = FastCells(info.rowCount, info.cellHeight, info.firstRow);
        }

        // Cells below this index have a next node and their far corner within the exact range.
        static std::uint32_t FastCells(std::uint32_t nodes, std::uint16_t cell, std::uint16_t first)
        {
            if (nodes < 2 || cell == 0 || kExactLimit / cell <= first) {
                return 0;
            }
            return std::min(nodes - 1U, kExactLimit / cell - first);
        }
    };

    // True where all four nodes of the cell are valid and finite: x in [0, inf), y in
    // [-max, inf), which also leaves NaN out.
    [[gnu::always_inline]] static bool UsableNodes(__m128 top, __m128 bottom)
    {
        constexpr float inf = std::numeric_limits<float>::infinity();
        constexpr float max = std::numeric_limits<float>::max();
        const __m128 low = _mm_set_ps(-max, 0.0F, -max, 0.0F);
        const __m128 high = _mm_set1_ps(inf);
        const __m128 usable = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(top, low), _mm_cmplt_ps(top, high)),
            _mm_and_ps(_mm_cmpge_ps(bottom, low), _mm_cmplt_ps(bottom, high)));
        return _mm_movemask_ps(usable) == 0xF;
    }

    enum Status : std::uint32_t { kRefused, kStraightforward, kLower, kUpper };

    // By the upper triangle's two tests (bits 0 and 1) and the lower one's (bits 2 and 3); a
    // point on the diagonal belongs to the upper triangle.
    static constexpr Status kTriangleOf[16] = {kRefused, kRefused, kRefused, kUpper, kRefused, kRefused, kRefused,
        kUpper, kRefused, kRefused, kRefused, kUpper, kLower, kLower, kLower, kUpper};

    // What the first pass finds out about a point: the second one interpolates.
    struct Found {
        __m128 fromC; // p - C, C the bottom-left corner (x0, y1)
        std::uint32_t topLeft;
        Status status;
    };

    // The cell, whether the shortcut applies, and which triangle holds the point.
    template <bool kPowerOfTwoCells>
    [[gnu::always_inline]] static Found Classify(const Packed& k, const Cartesian2D& point)
    {
        Found found{_mm_setzero_ps(), 0, kStraightforward};
        const __m128 pixel = _mm_cvtpd_ps(_mm_mul_pd(k.src, _mm_loadu_pd(&point.x)));
        // The upper end of the exact range follows from the cell: px < x1 <= 2^15.
        const int inRange = _mm_movemask_ps(_mm_cmpge_ps(pixel, _mm_set1_ps(16.0F)));
        const __m128 units = kPowerOfTwoCells ? _mm_mul_ps(pixel, k.cell) : _mm_div_ps(pixel, k.cell);
        // In the exact range the cell units are positive and below 2^23, where truncation is
        // floor(); floor(units) - first, saturated at 0, is the cell index.
        const __m128i shifted = _mm_sub_epi32(_mm_cvttps_epi32(units), k.firstIndex);
        const __m128i index = _mm_andnot_si128(_mm_srai_epi32(shifted, 31), shifted);
        const auto column = static_cast<std::uint32_t>(_mm_cvtsi128_si32(index));
        const auto row = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1)));
        if ((column >= k.fastColumns) | (row >= k.fastRows) | ((inRange & 3) != 3)) {
            return found;
        }
        found.topLeft = row * k.columnCount + column;
        // Top-left and top-right, then bottom-left and bottom-right, each x then y.
        const __m128 top = _mm_loadu_ps(&k.nodes[found.topLeft].x);
        const __m128 bottom = _mm_loadu_ps(&k.nodes[found.topLeft + k.columnCount].x);
        if (!UsableNodes(top, bottom)) {
            return found;
        }
        // (x0, y0), whole pixels, and u = px - x0, v = py - y0, exact in double.
        const __m128 corner = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(index, k.firstIndex)), k.cellSize);
        const __m128d uv = _mm_sub_pd(_mm_cvtps_pd(pixel), _mm_cvtps_pd(corner));
        // uh + vw in both lanes.
        const __m128d parts = _mm_mul_pd(uv, k.heightWidth);
        const __m128d along = _mm_add_pd(parts, _mm_shuffle_pd(parts, parts, 1));
        // Upper: u, v >= 0 and uh + vw <= wh. Lower: px <= x1, py <= y1 and uh + vw >= wh. A
        // table, not branches: in random order either triangle is a coin toss.
        const int upper = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(uv, _mm_setzero_pd()), _mm_cmple_pd(along, k.full)));
        const int lower = _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(uv, k.cellSizeWide), _mm_cmpge_pd(along, k.full)));
        found.status = kTriangleOf[upper | (lower << 2)];
        found.fromC = _mm_sub_ps(pixel, _mm_add_ps(corner, k.cellDown));
        return found;
    }

    // The barycentric interpolation of a point the shortcut has placed in a triangle.
    template <bool kPowerOfTwoCells>
    [[gnu::always_inline]] static void Interpolate(const Packed& k, const Found& found, Cartesian2D& result)
    {
        const std::size_t triangle = found.status & 1U; // 1 in the upper triangle
        const Point* topLeft = k.nodes + found.topLeft;
        const Point* bottomLeft = topLeft + k.columnCount;
        const __m128 n = _mm_add_ps(_mm_mul_ps(k.kx[triangle], _mm_shuffle_ps(found.fromC, found.fromC, 0x00)),
            _mm_mul_ps(k.ky[triangle], _mm_shuffle_ps(found.fromC, found.fromC, 0x55)));
        const __m128d weights = kPowerOfTwoCells ? _mm_mul_pd(_mm_cvtps_pd(n), k.reciprocalD[triangle])
                                                 : _mm_div_pd(_mm_cvtps_pd(n), k.d[triangle]);
        const __m128d wA = _mm_unpacklo_pd(weights, weights);
        const __m128d wB = _mm_unpackhi_pd(weights, weights);
        const __m128d wC = _mm_sub_pd(_mm_sub_pd(_mm_set1_pd(1.0), wA), wB);
        // a is the top-left node in the upper triangle, the bottom-right one in the lower; b the
        // top-right and c the bottom-left node in both.
        const Point* a = bottomLeft + 1 - triangle * (k.columnCount + 1U);
        // Nodes are 4-byte aligned: copied as 8 bytes, not loaded as a double.
        const auto node = [](const Point* p) {
            double bits = 0.0;
            std::memcpy(&bits, p, sizeof bits);
            return _mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(bits)));
        };
        const __m128d sum =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(wA, node(a)), _mm_mul_pd(wB, node(topLeft + 1))), _mm_mul_pd(wC, node(bottomLeft)));
        _mm_storeu_pd(&result.x, _mm_cvtps_pd(_mm_div_ps(_mm_cvtpd_ps(sum), k.dst)));
    }

    // Two passes over a chunk: finding the cells and triangles, then interpolating. Each pass
    // is a short chain per point, so the processor overlaps many points of it.
    template <bool kPowerOfTwoCells>
    [[gnu::always_inline]] static void ListPacked(
        const TableMapper& m, const Packed& k, std::span<const Cartesian2D> in, std::vector<Cartesian2D>& out)
    {
        AppendInChunks(in, out, [&](const Cartesian2D* p, std::size_t n, Cartesian2D* results) __attribute__((always_inline)) {
            Found found[kListChunk];
            for (std::size_t i = 0; i < n; ++i) {
                found[i] = Classify<kPowerOfTwoCells>(k, p[i]);
            }
            std::size_t written = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (found[i].status >= kLower) {
                    Interpolate<kPowerOfTwoCells>(k, found[i], results[written++]);
                } else if (found[i].status == kStraightforward) {
                    written += MapPortable(m, p[i], results[written]) ? 1U : 0U;
                }
            }
            return written;
        },
            [&](const Cartesian2D& point, Cartesian2D& result) { return MapPortable(m, point, result); });
    }

    [[gnu::always_inline]] static void ListPacked(
        const TableMapper& m, std::span<const Cartesian2D> in, std::vector<Cartesian2D>& out)
    {
        const Packed k(m);
        if (k.powerOfTwoCells) {
            ListPacked<true>(m, k, in, out);
        } else {
            ListPacked<false>(m, k, in, out);
        }
    }

    static void ListSse2(const TableMapper& m, std::span<const Cartesian2D> in, std::vector<Cartesian2D>& out)
    {
        ListPacked(m, in, out);
    }

    // The same instructions in their three-operand encoding.
    [[gnu::target("avx2")]] static void ListAvx2(
        const TableMapper& m, std::span<const Cartesian2D> in, std::vector<Cartesian2D>& out)
    {
        ListPacked(m, in, out);
    }
#endif

    static void ListPortable(const TableMapper& m, std::span<const Cartesian2D> in, std::vector<Cartesian2D>& out)
    {
        AppendInChunks(in, out, [&](const Cartesian2D* p, std::size_t n, Cartesian2D* results) {
            std::size_t written = 0;
            for (std::size_t i = 0; i < n; ++i) {
                written += MapPortable(m, p[i], results[written]) ? 1U : 0U;
            }
            return written;
        },
            [&](const Cartesian2D& point, Cartesian2D& result) { return MapPortable(m, point, result); });
    }

    static std::atomic<int>& Forced()
    {
        static std::atomic<int> forced{-1};
        return forced;
    }

    static TableMapper::Variant Best()
    {
#if defined(VXR_TABLE_MAPPER_X86)
        static const bool hasAvx2 = __builtin_cpu_supports("avx2") != 0;
        return hasAvx2 ? TableMapper::Variant::Avx2 : TableMapper::Variant::Sse2;
#else
        return TableMapper::Variant::Portable;
#endif
    }
};

TableMapper::TableMapper(const TableInfo& info, std::span<const Point> nodes)
    : m_Info(info),
      m_Nodes(nodes),
      m_Consistent(nodes.size() == info.pointCount &&
                   static_cast<std::uint64_t>(info.columnCount) * info.rowCount == info.pointCount),
      m_SrcX(static_cast<double>(info.srcWidth - 1U)),
      m_SrcY(static_cast<double>(info.srcHeight - 1U)),
      m_DstX(static_cast<float>(info.dstWidth - 1U)),
      m_DstY(static_cast<float>(info.dstHeight - 1U)),
      m_CellX(static_cast<float>(info.cellWidth)),
      m_CellY(static_cast<float>(info.cellHeight)),
      m_FirstX(static_cast<float>(info.firstColumn)),
      m_FirstY(static_cast<float>(info.firstRow)),
      m_ScaleX(PowerOfTwoReciprocal(info.cellWidth)),
      m_ScaleY(PowerOfTwoReciprocal(info.cellHeight))
{}

bool TableMapper::Map(const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result) const
{
    if (!m_Consistent) {
        return false;
    }
    // One point does not pay for the packed kernel's table constants.
    return TableMapperKernels::MapPortable(*this, point, result);
}

void TableMapper::MapList(std::span<const Coordinate::Cartesian2D> in, std::vector<Coordinate::Cartesian2D>& out) const
{
    if (!m_Consistent) {
        return;
    }
    // A short list does not pay for the packed kernel's table constants.
    if (in.size() <= kShortList) {
        TableMapperKernels::ListPortable(*this, in, out);
        return;
    }
    switch (ChosenVariant()) {
#if defined(VXR_TABLE_MAPPER_X86)
    case Variant::Avx2: TableMapperKernels::ListAvx2(*this, in, out); return;
    case Variant::Sse2: TableMapperKernels::ListSse2(*this, in, out); return;
#endif
    default: TableMapperKernels::ListPortable(*this, in, out); return;
    }
}

std::vector<TableMapper::Variant> TableMapper::AvailableVariants()
{
    std::vector<Variant> variants{Variant::Portable};
#if defined(VXR_TABLE_MAPPER_X86)
    variants.push_back(Variant::Sse2);
    if (__builtin_cpu_supports("avx2") != 0) {
        variants.push_back(Variant::Avx2);
    }
#endif
    return variants;
}

TableMapper::Variant TableMapper::ChosenVariant()
{
    const int forced = TableMapperKernels::Forced().load(std::memory_order_relaxed);
    return forced < 0 ? TableMapperKernels::Best() : static_cast<Variant>(forced);
}

void TableMapper::ForceVariantForTesting(std::optional<Variant> variant)
{
    TableMapperKernels::Forced().store(variant ? static_cast<int>(*variant) : -1, std::memory_order_relaxed);
}

} // namespace VXR::ImagePipeline::Library
