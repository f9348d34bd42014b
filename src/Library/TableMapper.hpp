#pragma once

#include "Common/Point.hpp"
#include "Common/TableInfo.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace VXR::ImagePipeline::Library {

struct TableMapperKernels;

// The triangulator's mapping of points through one table, bit for bit, made for loops: what
// depends on the table alone is worked out once, and a full cell's inside tests are decided
// exactly where the general test's arithmetic is exact. Elsewhere the general test decides.
//
// Why the shortcut is exact: with the four corners on whole pixels at most 2^15 and the point
// at 16 to 2^15 pixels (so a multiple of 2^-19), every product and sum the general area test
// forms fits a double's 53 bits with room to spare. Its outside area is then the exact one: 0
// inside the closed triangle, at least 2^-20 outside, so the epsilon test is the exact
// membership test, which the kernels make with exact arithmetic too.
//
// The kernels interpolate only between finite nodes, where no operation meets a NaN and the
// bits follow from the operations alone, in whatever order a compiler puts their operands.
// Cells with a NaN or infinite node go the triangulator's way, through the same compiled code.
class TableMapper {
public:
    // The instruction-set variants of the point loop; each gives the same bits.
    enum class Variant { Portable, Sse2, Avx2 };

    TableMapper(const TableInfo& info, std::span<const Point> nodes);

    bool Map(const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result) const;

    // Appends the mapped points in order, the refused ones left out.
    void MapList(std::span<const Coordinate::Cartesian2D> in, std::vector<Coordinate::Cartesian2D>& out) const;

    // The variants this processor can run, and the one in use.
    static std::vector<Variant> AvailableVariants();
    static Variant ChosenVariant();
    // Tests run each variant in turn; nothing lets the processor decide again.
    static void ForceVariantForTesting(std::optional<Variant> variant);

private:
    friend struct TableMapperKernels;

    const TableInfo& m_Info;
    std::span<const Point> m_Nodes;
    bool m_Consistent;
    double m_SrcX;
    double m_SrcY;
    float m_DstX;
    float m_DstY;
    float m_CellX;
    float m_CellY;
    float m_FirstX;
    float m_FirstY;
    // 1 / cell size where both are powers of two, which rounds alike; 0 otherwise.
    float m_ScaleX;
    float m_ScaleY;
};

} // namespace VXR::ImagePipeline::Library
