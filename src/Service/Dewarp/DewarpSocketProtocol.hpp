#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The records of the dewarping service's data stream, read and written in place: every
// multi-byte field is little-endian on the wire.
namespace VXR::ImagePipeline::DewarpSocketProtocol {

static_assert(std::endian::native == std::endian::little, "the stream's records are used in place");

enum class PacketType : std::uint8_t {
    SUBSCRIBE = 1,
    UNSUBSCRIBE = 2,
    DEWARP_TRANSFORM = 3,
    REQUEST_CURRENT_TRANSFORM = 4,
};

// Ahead of every packet; the payload length counts the bytes after the header.
struct PacketHeader {
    std::uint32_t payloadLength = 0;
    PacketType type{};
    std::array<std::uint8_t, 3> reserved{};
};

// The grid of one DEWARP_TRANSFORM table; the block width is the cell's width and height.
struct DewarpTransformMetadata {
    std::int32_t channel = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t firstColumn = 0;
    std::uint16_t firstRow = 0;
    std::uint16_t blockWidth = 0;
    // 0 or 1 from a well-behaved service; kept as the byte it was, so any value reads safely.
    std::uint8_t updated = 0;
    std::array<std::uint8_t, 5> unused{};
};

// The roll mapping x' = a·x + b·y + e, y' = c·x + d·y + f.
struct DewarpMatrixInfo {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
    double e = 0.0;
    double f = 0.0;
};

// A DEWARP_TRANSFORM payload is the metadata, the matrix info and then the table's points.
inline constexpr std::uint32_t kDewarpTransformFixedSize = 72;
inline constexpr std::uint64_t kMaxPointCount = 33024;

static_assert(sizeof(PacketHeader) == 8);
static_assert(offsetof(PacketHeader, payloadLength) == 0);
static_assert(offsetof(PacketHeader, type) == 4);
static_assert(offsetof(PacketHeader, reserved) == 5);
static_assert(std::is_trivially_copyable_v<PacketHeader>);

static_assert(sizeof(DewarpTransformMetadata) == 24);
static_assert(offsetof(DewarpTransformMetadata, channel) == 0);
static_assert(offsetof(DewarpTransformMetadata, width) == 4);
static_assert(offsetof(DewarpTransformMetadata, height) == 8);
static_assert(offsetof(DewarpTransformMetadata, firstColumn) == 12);
static_assert(offsetof(DewarpTransformMetadata, firstRow) == 14);
static_assert(offsetof(DewarpTransformMetadata, blockWidth) == 16);
static_assert(offsetof(DewarpTransformMetadata, updated) == 18);
static_assert(offsetof(DewarpTransformMetadata, unused) == 19);
static_assert(std::is_trivially_copyable_v<DewarpTransformMetadata>);

static_assert(sizeof(DewarpMatrixInfo) == 48);
static_assert(offsetof(DewarpMatrixInfo, a) == 0);
static_assert(offsetof(DewarpMatrixInfo, b) == 8);
static_assert(offsetof(DewarpMatrixInfo, c) == 16);
static_assert(offsetof(DewarpMatrixInfo, d) == 24);
static_assert(offsetof(DewarpMatrixInfo, e) == 32);
static_assert(offsetof(DewarpMatrixInfo, f) == 40);
static_assert(std::is_trivially_copyable_v<DewarpMatrixInfo>);

static_assert(sizeof(DewarpTransformMetadata) + sizeof(DewarpMatrixInfo) == kDewarpTransformFixedSize);

} // namespace VXR::ImagePipeline::DewarpSocketProtocol
