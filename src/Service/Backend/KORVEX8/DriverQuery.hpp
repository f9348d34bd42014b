#pragma once

#include "Common/Exception/IOCTL.hpp"
#include "Common/Log/Log.hpp"
#include "Service/Backend/KORVEX8/Backend.hpp"
#include "Service/Backend/KORVEX8/DriverQueryBase.hpp"
#include "Service/Backend/KORVEX8/MappedData.hpp"
#include "Service/Backend/KORVEX8/TransformInfo.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace VXR::ImagePipeline::Service {

namespace DriverQueryDetail {

// The transform's data mapped at its record's offset, `info.size` bytes long; null, with a
// log line, when the mapping fails.
void* MapTransformData(const Backend& backend, const TransformInfo& info);

} // namespace DriverQueryDetail

// One transform of the camera driver: its registration and the mapping of its data, shared by
// every transcoder that reads it. The first user registers and maps, the last one unmaps and
// unregisters. TDataStruct only says how the mapped bytes are read. Core context thread only.
template <typename TDataStruct>
class DriverQuery : public DriverQueryBase {
public:
    // Asks nothing of the driver yet.
    DriverQuery(Backend& backend, const TransformInfo& info) : m_Backend(backend), m_TransformInfo(info) {}
    // The registration is the users' to release; the mapping goes with the query.
    ~DriverQuery() override = default;
    DriverQuery(const DriverQuery&) = delete;
    DriverQuery& operator=(const DriverQuery&) = delete;

    // False when the driver refused the registration or the data could not be mapped; the use
    // is counted either way, so every Register is matched by one Unregister.
    bool Register()
    {
        ++m_UseCount;
        if (m_UseCount > 1 && m_Registered) {
            return true;
        }
        m_RefusedBusy = false;
        try {
            m_Backend.RegisterToTransform(m_TransformInfo);
        } catch (const VXR::Exception::IOCTL& e) {
            // EBUSY too: a silent refusal once left clients without data and nobody knew why.
            VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
            m_RefusedBusy = e.GetErrorCode() == EBUSY;
            return false;
        }
        m_Registered = true;
        if (m_Mapping) {
            return true;
        }
        return Map();
    }

    // False only when the driver refused to let the registration go.
    bool Unregister()
    {
        --m_UseCount;
        if (m_UseCount != 0 || !m_Registered) {
            return true;
        }
        m_Mapping.Release();
        m_Registered = false;
        try {
            m_Backend.UnregisterFromTransform(m_TransformInfo);
        } catch (const VXR::Exception::IOCTL& e) {
            VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
            VXR::Log(EnumLogLevel::Error) << "Failed to unregister the following transform: "
                                          << m_TransformInfo.ToString() << std::endl;
            return false;
        }
        return true;
    }

    std::pair<bool, bool> Update() override
    {
        if (!m_Registered) {
            return {false, false};
        }
        TransformInfo updated = m_TransformInfo;
        try {
            m_Backend.QueryUpdatedTransform(updated);
        } catch (const VXR::Exception::IOCTL& e) {
            VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
            return {false, false};
        }

        if (updated.type != m_TransformInfo.type) {
            // The readers of the new type map it themselves.
            m_Mapping.Release();
            m_TransformInfo = updated;
            return {true, true};
        }
        if (updated.offset != m_TransformInfo.offset) {
            m_Mapping.Release();
            m_TransformInfo = updated;
            return {Map(), false};
        }
        m_TransformInfo = updated;
        if (m_Mapping && m_TransformInfo.size <= m_Mapping.GetLength()) {
            return {true, false};
        }
        m_Mapping.Release();
        return {Map(), false};
    }

    bool IsRegistered() const { return m_Registered; }
    // The driver was busy at the last registration: worth another try once it reports new data.
    bool WasRefusedBusy() const { return m_RefusedBusy; }
    const TransformInfo& GetTransformInfo() const { return m_TransformInfo; }
    std::uint8_t GetUseCount() const { return m_UseCount; }

    // Null when nothing is mapped. Only GetReadableSize() bytes may be read, the head included.
    const TDataStruct* GetMappedData() const { return m_Mapping.Get(); }
    // The driver may report less than was mapped, or more after the mapping was made.
    std::size_t GetReadableSize() const
    {
        return m_Mapping ? std::min<std::size_t>(m_Mapping.GetLength(), m_TransformInfo.size) : 0;
    }

private:
    bool Map()
    {
        void* data = DriverQueryDetail::MapTransformData(m_Backend, m_TransformInfo);
        if (data == nullptr) {
            return false;
        }
        // The mapping keeps its own length: the record's size may change before it is unmapped.
        m_Mapping = MappedData<TDataStruct>(static_cast<TDataStruct*>(data), m_TransformInfo.size);
        return true;
    }

    Backend& m_Backend;
    TransformInfo m_TransformInfo;
    std::uint8_t m_UseCount = 0;
    bool m_Registered = false;
    bool m_RefusedBusy = false;
    MappedData<TDataStruct> m_Mapping;
};

} // namespace VXR::ImagePipeline::Service
