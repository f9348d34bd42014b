#pragma once

#include <boost/type_index/ctti_type_index.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace VXR::Core {

namespace Details {
__extension__ typedef unsigned __int128 UInt128;
}

// The 64-bit character-range hash that type identifiers are made of (Boost's string hash from
// 1.82 on, written out here since the Boost this is built with computes an older one). Every
// process that exchanges identifiers must compute the same number from the same text.
constexpr std::uint64_t HashCharRange(std::string_view text, std::uint64_t seed = 0)
{
    constexpr std::uint64_t q = 0x9e3779b97f4a7c15ULL;
    constexpr std::uint64_t k = 0xdf442d22ce4859b9ULL;
    const auto mulx = [](std::uint64_t x, std::uint64_t y) {
        const Details::UInt128 r = static_cast<Details::UInt128>(x) * y;
        return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
    };
    const auto byte = [&text](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])); };
    const auto read32 = [&byte](std::size_t i) { return byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24; };
    const auto read64 = [&read32](std::size_t i) { return read32(i) | read32(i + 4) << 32; };

    std::size_t n = text.size();
    std::size_t p = 0;
    std::uint64_t w = mulx(seed + q, k);
    std::uint64_t h = w ^ n;
    while (n >= 8) {
        w += q;
        h ^= mulx(read64(p) + w, k);
        p += 8;
        n -= 8;
    }
    std::uint64_t v = 0;
    if (n >= 4) {
        v = read32(p + n - 4) << ((n - 4) * 8) | read32(p);
    } else if (n >= 1) {
        const std::size_t x1 = (n - 1) & 2;
        const std::size_t x2 = n >> 1;
        v = byte(p + x1) << (x1 * 8) | byte(p + x2) << (x2 * 8) | byte(p);
    }
    w += q;
    h ^= mulx(v + w, k);
    return mulx(h + w, k);
}

// The compile-time type name in the compiler's signature form ("VXR::ImagePipeline::TransformTypeTable<33024, 1>").
template <typename T>
const std::string& TypeName()
{
    static const std::string name = boost::typeindex::ctti_type_index::type_id<T>().pretty_name();
    return name;
}

// The identifier of a type: the hash of its name, computed once.
template <typename T>
std::uint64_t TypeHash()
{
    static const std::uint64_t hash = HashCharRange(TypeName<T>());
    return hash;
}

} // namespace VXR::Core
