#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace VXR::Fuzz {

// Reads the input front to back; past its end every value is zero.
class InputReader {
public:
    InputReader() = default;
    InputReader(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}

    bool AtEnd() const { return m_At >= m_Size; }

    template <typename T>
    T Take()
    {
        T value{};
        const std::size_t count = std::min(sizeof value, Left());
        if (count > 0) {
            std::memcpy(&value, m_Data + m_At, count);
        }
        m_At += sizeof value;
        return value;
    }
    std::uint8_t U8() { return Take<std::uint8_t>(); }
    std::uint16_t U16() { return Take<std::uint16_t>(); }
    std::uint32_t U32() { return Take<std::uint32_t>(); }
    std::uint64_t U64() { return Take<std::uint64_t>(); }
    std::int32_t I32() { return Take<std::int32_t>(); }

    std::vector<std::byte> Bytes(std::size_t count)
    {
        std::vector<std::byte> bytes(count);
        const std::size_t available = std::min(count, Left());
        if (available > 0) {
            std::memcpy(bytes.data(), m_Data + m_At, available);
        }
        m_At += count;
        return bytes;
    }

    std::string_view Rest() const
    {
        const std::size_t at = std::min(m_At, m_Size);
        return {reinterpret_cast<const char*>(m_Data) + at, m_Size - at};
    }

    // A length byte and as many bytes; from 0xF0 on one of the texts the target looks for, so that
    // the fuzzer reaches them in a byte.
    std::string Text(const std::array<std::string_view, 16>& words)
    {
        const std::uint8_t length = U8();
        if (length >= 0xF0) {
            return std::string(words[length - 0xF0U]);
        }
        const auto bytes = Bytes(length);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

private:
    std::size_t Left() const { return m_Size - std::min(m_At, m_Size); }

    const std::uint8_t* m_Data = nullptr;
    std::size_t m_Size = 0;
    std::size_t m_At = 0;
};

} // namespace VXR::Fuzz
