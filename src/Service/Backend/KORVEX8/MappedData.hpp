#pragma once

#include "Common/Log/Log.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include <sys/mman.h>

namespace VXR::ImagePipeline::Service {

// Owns one mapping of driver transform data, read as a T; empty when the mapping failed.
template <typename T>
class MappedData {
public:
    MappedData() = default;
    MappedData(T* data, std::size_t length) : m_Data(data), m_Length(length) {}
    ~MappedData() { Release(); }

    MappedData(MappedData&& other) noexcept
        : m_Data(std::exchange(other.m_Data, nullptr)), m_Length(std::exchange(other.m_Length, 0))
    {}
    MappedData& operator=(MappedData&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_Data = std::exchange(other.m_Data, nullptr);
            m_Length = std::exchange(other.m_Length, 0);
        }
        return *this;
    }
    MappedData(const MappedData&) = delete;
    MappedData& operator=(const MappedData&) = delete;

    T* Get() const { return m_Data; }
    const T* operator->() const { return m_Data; }
    explicit operator bool() const { return m_Data != nullptr; }
    std::size_t GetLength() const { return m_Length; }

    void Release()
    {
        if (m_Data == nullptr) {
            return;
        }
        if (::munmap(m_Data, m_Length) != 0) {
            VXR::Log(EnumLogLevel::Error) << "Failed to unmap " << m_Length
                                          << " bytes of transform data: " << std::strerror(errno) << std::endl;
        }
        m_Data = nullptr;
        m_Length = 0;
    }

private:
    T* m_Data = nullptr;
    std::size_t m_Length = 0;
};

} // namespace VXR::ImagePipeline::Service
