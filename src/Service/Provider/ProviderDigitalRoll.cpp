#include "Service/Provider/ProviderDigitalRoll.hpp"

#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"
#include "Service/DataCache/DataCacheDriver.hpp"
#include "Service/SystemCall.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"

#include <datacache_api.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace VXR::ImagePipeline::Service {

namespace {

using PluginSystem::Service::EnumOwnership;

constexpr const char* kCacheName = "affine_transform";
constexpr std::uint32_t kLastAttempt = 13;

} // namespace

ProviderDigitalRoll::ProviderDigitalRoll(PluginSystem::Service::PluginAPI& api, const GraphSystem::EdgeID& forward,
    const GraphSystem::EdgeID& backward, const EdgeData& data)
    : m_PluginAPI(api), m_Forward(forward), m_Backward(backward), m_SrcResolution(data.src), m_DstResolution(data.dst)
{
    const int fd = SystemCall::OpenFileDescriptor(DataCache::DevicePath(0), 0);
    try {
        m_Descriptor = m_PluginAPI.CreateAsyncFileDescriptor(fd, EnumOwnership::TakeOwnership);
    } catch (...) {
        // Nothing took the descriptor over.
        try {
            SystemCall::CloseFileDescriptor(fd);
        } catch (const std::exception&) {
        }
        throw;
    }
    m_RetryTimer = m_PluginAPI.CreateAsyncTimer();
}

ProviderDigitalRoll::~ProviderDigitalRoll()
{
    try {
        m_Descriptor->Cancel();
        m_RetryTimer->Cancel();
        UnregisterDataCache();
    } catch (const std::exception& e) {
        VXR::Log(EnumLogLevel::Error) << "ProviderDigitalRoll: " << e.what() << std::endl;
    }
}

void ProviderDigitalRoll::Setup()
{
    RegisterDataCache();
    HandleFileDescriptorNotification();
}

void ProviderDigitalRoll::RegisterDataCache()
{
    ScheduleRegistration(std::chrono::milliseconds(0));
}

void ProviderDigitalRoll::ScheduleRegistration(std::chrono::milliseconds delay)
{
    m_RetryTimer->ExpiresAfter(delay);
    m_RetryTimer->AsyncWait([weak = weak_from_this()](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (!self || error == boost::asio::error::operation_aborted) {
            return;
        }
        if (error) {
            VXR::Log(EnumLogLevel::Error) << "ProviderDigitalRoll: AsyncWait error: '" << error.message() << "'"
                                          << std::endl;
            return;
        }
        self->AttemptRegistration();
    });
}

void ProviderDigitalRoll::AttemptRegistration()
{
    const std::uint32_t attempt = ++m_Attempts;
    try {
        m_CacheId = DataCache::Register(m_Descriptor->GetHandle(), kCacheName);
    } catch (const VXR::Exception::Base& e) {
        m_CacheId.reset();
        VXR::Log(EnumLogLevel::Verbose) << "ProviderDigitalRoll: Data cache registrations failure: '" << e.what() << "'"
                                        << std::endl;
        if (attempt < kLastAttempt) {
            const double delay = std::min(100.0 * std::pow(2.0, attempt), REGISTRATION_MAX_DELAY);
            ScheduleRegistration(std::chrono::milliseconds(static_cast<std::int64_t>(delay)));
        } else {
            VXR::Log(EnumLogLevel::Verbose) << "ProviderDigitalRoll: *sigh* Giving up trying to register datacache"
                                            << std::endl;
        }
        return;
    }
    // The registration holds whatever the record is: a record that cannot be published now
    // may be followed by one that can.
    if (m_ForwardSubscribed || m_BackwardSubscribed) {
        TransformTypeMatrix matrix;
        TransformSystem::Timestamp timestamp = 0;
        if (ReadTransformDataMatrix(matrix, timestamp)) {
            PublishSubscribedEdges(matrix);
        }
    }
    VXR::Log(EnumLogLevel::Verbose) << "ProviderDigitalRoll: Data cache successfully registered" << std::endl;
}

void ProviderDigitalRoll::HandleFileDescriptorNotification()
{
    m_Descriptor->AsyncWaitReadReady([weak = weak_from_this()](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (error) {
            VXR::Log(error == boost::asio::error::operation_aborted ? EnumLogLevel::Verbose : EnumLogLevel::Error)
                << "ProviderDigitalRoll: Error occurred when waiting for file descriptor: '" << error.message() << "'"
                << std::endl;
            return;
        }
        if (!self->m_CacheId) {
            if (self->m_ForwardSubscribed || self->m_BackwardSubscribed) {
                VXR::Log(EnumLogLevel::Verbose)
                    << "ProviderDigitalRoll: Skipped transform data due to unregistered data cache" << std::endl;
            }
        } else {
            // Read also when nobody listens: the read is what takes the record, and a descriptor
            // left readable would wake this wait again at once.
            TransformTypeMatrix matrix;
            TransformSystem::Timestamp timestamp = 0;
            if (self->ReadTransformDataMatrix(matrix, timestamp)) {
                self->PublishSubscribedEdges(matrix);
            }
        }
        self->HandleFileDescriptorNotification();
    });
}

bool ProviderDigitalRoll::IsHandlerForEdge(const EdgeDesc& desc) const
{
    return desc.src == m_Forward.GetSrcNodeID() && desc.dst == m_Forward.GetDstNodeID();
}

void ProviderDigitalRoll::SetResolution(const Resolution& src, const Resolution& dst)
{
    if (src == m_SrcResolution && dst == m_DstResolution) {
        return;
    }
    m_SrcResolution = src;
    m_DstResolution = dst;
    m_ResolutionChanged = true;
}

void ProviderDigitalRoll::OnEdgeSubscribed(const GraphSystem::EdgeID& edge)
{
    if (edge == m_Forward) {
        m_ForwardSubscribed = true;
        RegisterTransformData(m_Forward);
    } else if (edge == m_Backward) {
        m_BackwardSubscribed = true;
        RegisterTransformData(m_Backward);
    }
}

void ProviderDigitalRoll::OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge)
{
    if (edge == m_Forward) {
        m_ForwardSubscribed = false;
    } else if (edge == m_Backward) {
        m_BackwardSubscribed = false;
    }
}

void ProviderDigitalRoll::RegisterUnpublishedTransformDataForSubscribedEdges() const
{
    if (!m_ResolutionChanged) {
        return;
    }
    if (m_ForwardSubscribed) {
        RegisterTransformData(m_Forward);
    }
    if (m_BackwardSubscribed) {
        RegisterTransformData(m_Backward);
    }
}

void ProviderDigitalRoll::RegisterTransformData(const GraphSystem::EdgeID& edge) const
{
    if (!m_CacheId) {
        VXR::Log(EnumLogLevel::Verbose) << "ProviderDigitalRoll: Skipped transform data due to unregistered data cache"
                                        << std::endl;
        return;
    }
    TransformTypeMatrix matrix;
    TransformSystem::Timestamp timestamp = 0;
    if (ReadTransformDataMatrix(matrix, timestamp)) {
        Publish(edge, matrix);
    }
}

bool ProviderDigitalRoll::ReadTransformDataMatrix(TransformTypeMatrix& matrix, TransformSystem::Timestamp& timestamp) const
{
    datacache_api_affine_transform_type record{};
    try {
        const bool read = DataCache::ReadLast(m_Descriptor->GetHandle(), m_CacheId.value(),
            std::span<std::byte>(reinterpret_cast<std::byte*>(&record), sizeof(record)));
        // An all-zero record of a cache that holds none would be published as a singular matrix.
        if (!read) {
            VXR::Log(EnumLogLevel::Verbose) << "ProviderDigitalRoll: Datacache read failed: Cache is empty" << std::endl;
            return false;
        }
    } catch (const VXR::Exception::Base& e) {
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
        return false;
    }
    timestamp = 0;
    matrix = TransformTypeMatrix::Identity();
    matrix.Set(record.a, record.b, record.c, record.d, record.e, record.f);
    return true;
}

void ProviderDigitalRoll::Publish(const GraphSystem::EdgeID& edge, TransformTypeMatrix matrix) const
{
    const bool forward = edge == m_Forward;
    if (!forward) {
        matrix = matrix.GetInverse();
    }
    const Resolution& src = forward ? m_SrcResolution : m_DstResolution;
    const Resolution& dst = forward ? m_DstResolution : m_SrcResolution;
    matrix.srcWidth = src.width;
    matrix.srcHeight = src.height;
    matrix.dstWidth = dst.width;
    matrix.dstHeight = dst.height;
    m_PluginAPI.RegisterTransformData(edge, 0, std::make_unique<TransformTypeMatrix>(matrix));
}

void ProviderDigitalRoll::PublishSubscribedEdges(const TransformTypeMatrix& matrix) const
{
    for (const auto& [edge, subscribed] : {std::pair{m_Forward, m_ForwardSubscribed}, std::pair{m_Backward, m_BackwardSubscribed}}) {
        if (!subscribed) {
            continue;
        }
        try {
            Publish(edge, matrix);
        } catch (const VXR::Exception::Base& e) {
            VXR::Log(EnumLogLevel::Error) << "ProviderDigitalRoll: Skipped transform data for edge '" << edge.ToString()
                                          << "': " << e.what() << std::endl;
        }
    }
}

void ProviderDigitalRoll::UnregisterDataCache()
{
    if (!m_CacheId) {
        VXR::Log(EnumLogLevel::Verbose) << "ProviderDigitalRoll: Skipped unregister of already unregistered data cache"
                                        << std::endl;
        return;
    }
    try {
        DataCache::Unregister(m_Descriptor->GetHandle(), *m_CacheId);
    } catch (const VXR::Exception::Base& e) {
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
    }
    m_CacheId.reset();
}

} // namespace VXR::ImagePipeline::Service
