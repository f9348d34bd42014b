/*
 * Reads the newest records of four driver caches and hands them to the host as transform blocks
 * for a forward and a backward edge. Setup starts timed registration attempts; a cache that
 * registers is read once and then waited on, and each successful read refreshes the held record
 * and republishes the subscribed edges. The backward edge gets the records as read, the forward
 * edge their inverses, apart from rotation, which is the same for both. Setup must follow
 * construction, because completion handlers reach the object through weak references.
 */
#include "Service/Provider/ProviderBuiltinTransform.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/Base.hpp"
#include "Common/Exception/IOCTL.hpp"
#include "Common/Log/Log.hpp"
#include "Service/DataCache/DataCacheDriver.hpp"
#include "Service/SystemCall.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"

#include <builtin_transform.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace VXR::ImagePipeline::Service {

namespace {

using PluginSystem::Service::EnumOwnership;

// How each cache is named: to the driver, in registration and wait lines, in update lines.
struct CacheNames {
    const char* registered;
    const char* text;
    const char* update;
    const char* notRegistered;
};

// Indexed by the numeric value of Cache, so the rows must keep the enum's order: Rotation, Eis,
// Bdc, StraightenImage. The first string of a row is what DataCache::Register gets; the other
// three appear in log lines only.
constexpr std::array<CacheNames, 4> kNames = {{
    {"rotation", "rotation", "rotation", "Rotation"},
    {"eis", "EIS", "EIS", "EIS"},
    {"bdc", "BDC", "BDC", "BDC"},
    {"affine_transform", "straighten image", "StraightenImage", "StraightenImage"},
}};

// The first attempt comes at once, the next five after 200, 400, 800, 1600 and 3200 ms and the
// last seven after 5000 ms each, so registration is given up about 41 seconds after it began.
constexpr std::uint32_t kLastAttempt = 13;
// A double, because std::min in AttemptRegistrations needs both arguments to be of one type.
constexpr double kMaxDelayMs = 5000.0;

} // namespace

// A failure derived from VXR::Exception::Base is logged, not passed on. The object then exists
// with null descriptors from the failed one onwards, and TryRegisterCache refuses their caches at
// each attempt.
ProviderBuiltinTransform::ProviderBuiltinTransform(PluginSystem::Service::PluginAPI& api, SpaceIndex spaceIndex,
    const GraphSystem::EdgeID& forward, const GraphSystem::EdgeID& backward, const EdgeData& data)
    : m_PluginAPI(api),
      m_SpaceIndex(spaceIndex),
      m_Forward(forward),
      m_Backward(backward),
      m_SrcResolution(data.src),
      m_DstResolution(data.dst),
      m_RetryTimer(api.CreateAsyncTimer())
{
    const std::string path = DataCache::DevicePath(spaceIndex);
    int open = -1;
    try {
        // Each cache has a descriptor of its own on the same device, so its readiness can be
        // awaited separately.
        for (auto& descriptor : m_Descriptors) {
            open = SystemCall::OpenFileDescriptor(path, 0);
            descriptor = m_PluginAPI.CreateAsyncFileDescriptor(open, EnumOwnership::TakeOwnership);
            // The async object owns the number now. If it were kept, a later failing open would
            // make the handler below close it a second time.
            open = -1;
        }
    } catch (const VXR::Exception::Base& e) {
        // Opened, but no object took it over.
        if (open >= 0) {
            // A close that throws must neither hide the error being reported nor leave the
            // constructor.
            try {
                SystemCall::CloseFileDescriptor(open);
            } catch (const std::exception&) {
            }
        }
        VXR::Log(EnumLogLevel::Error) << Prefix() << ": Failed to create async file descriptors: " << e.what()
                                      << std::endl;
    }
}

ProviderBuiltinTransform::~ProviderBuiltinTransform()
{
    // An exception that left the destructor would end the program, so it is logged here instead.
    try {
        // The waits are cancelled first; unregistering comes after and still needs the handles of
        // the descriptors. A handler that runs later finds its weak reference expired and returns.
        m_RetryTimer->Cancel();
        for (auto& descriptor : m_Descriptors) {
            if (descriptor) {
                descriptor->Cancel();
            }
        }
        UnregisterDataCaches();
    } catch (const std::exception& e) {
        VXR::Log(EnumLogLevel::Error) << Prefix() << ": " << e.what() << std::endl;
    }
}

std::string ProviderBuiltinTransform::Prefix() const
{
    return "BuiltinTransform" + std::to_string(m_SpaceIndex);
}

// Gives a byte view straight onto the member record, so the driver's data lands there without a
// further copy. The length is the size of that record's type.
std::span<std::byte> ProviderBuiltinTransform::RawRecord(Cache cache)
{
    const auto bytes = [](auto& record) { return std::span<std::byte>(reinterpret_cast<std::byte*>(&record), sizeof(record)); };
    switch (cache) {
    case Cache::Rotation:
        return bytes(m_Rotation);
    case Cache::Eis:
        return bytes(m_Eis);
    case Cache::Bdc:
        return bytes(m_Bdc);
    // Leaves by the last return, which gives the function a result on every path.
    case Cache::StraightenImage:
        break;
    }
    return bytes(m_StraightenImage);
}

// The constructor could not do this: weak_from_this is empty until a shared pointer owns the
// object, and the timer handler would then return without an attempt.
void ProviderBuiltinTransform::Setup()
{
    RegisterDataCaches();
}

void ProviderBuiltinTransform::SetResolution(const Resolution& src, const Resolution& dst)
{
    if (src == m_SrcResolution && dst == m_DstResolution) {
        return;
    }
    m_SrcResolution = src;
    m_DstResolution = dst;
    // Blocks already published keep the old sizes until a later publication builds new ones.
    m_ResolutionChanged = true;
}

void ProviderBuiltinTransform::RegisterDataCaches()
{
    m_Attempts = 0;
    // The first attempt goes through the timer handler like the later ones.
    ScheduleNextAttempt(std::chrono::milliseconds(0));
}

void ProviderBuiltinTransform::ScheduleNextAttempt(std::chrono::milliseconds delay)
{
    m_RetryTimer->ExpiresAfter(delay);
    m_RetryTimer->AsyncWait([weak = weak_from_this()](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // An aborted wait must not count as an attempt.
        if (error == boost::asio::error::operation_aborted) {
            VXR::Log(EnumLogLevel::Verbose) << self->Prefix() << ": AsyncWait aborted: '" << error.message() << "'"
                                            << std::endl;
            return;
        }
        self->AttemptRegistrations();
    });
}

// One round over the caches still missing. Those registered in an earlier round are skipped, as
// they already have a wait of their own.
void ProviderBuiltinTransform::AttemptRegistrations()
{
    ++m_Attempts;
    bool read = false;
    for (std::size_t i = 0; i < kCacheCount; ++i) {
        const auto cache = static_cast<Cache>(i);
        if (m_CacheIds[i]) {
            continue;
        }
        if (TryRegisterCache(cache)) {
            // Update stands on the left so that it runs for each newly registered cache; with read
            // in front, a true value would skip the call.
            read = Update(cache) || read;
            UpdateInverse(cache);
            AsyncWaitReadReady(cache);
        } else if (m_Attempts >= kLastAttempt) {
            VXR::Log(EnumLogLevel::Verbose) << Prefix() << ": Failed to register " << kNames[i].text
                                            << " datacache after '" << m_Attempts << "' attempts, giving up"
                                            << std::endl;
        }
    }
    // A client that subscribed while the cache was missing holds a block without its record.
    if (read) {
        PublishSubscribedEdges();
    }
    if (std::all_of(m_CacheIds.begin(), m_CacheIds.end(), [](const auto& id) { return id.has_value(); })) {
        return;
    }
    if (m_Attempts < kLastAttempt) {
        // m_Attempts has been raised already, so the first retry waits 100 * 2 = 200 ms and the
        // fifth 3200 ms; the sixth would wait 6400 ms and is cut to 5000 ms.
        const double delay = std::min(100.0 * std::pow(2.0, m_Attempts), kMaxDelayMs);
        ScheduleNextAttempt(std::chrono::milliseconds(static_cast<std::int64_t>(delay)));
    }
}

// An id is stored only where a descriptor exists. The reading and unregistering code relies on
// this and checks the id alone.
bool ProviderBuiltinTransform::TryRegisterCache(Cache cache)
{
    const auto i = static_cast<std::size_t>(cache);
    const auto& descriptor = m_Descriptors[i];
    if (!descriptor) {
        return false;
    }
    if (m_CacheIds[i]) {
        return true;
    }
    const std::string name = kNames[i].registered;
    VXR::Assert(name.size() < DataCache::kMaxNameBytes, "BuiltinTransform: Too long name when registering datacache");
    try {
        m_CacheIds[i] = DataCache::Register(descriptor->GetHandle(), name);
        VXR::Log(EnumLogLevel::Verbose) << Prefix() << ": Registered datacache '" << name << "' with id "
                                        << *m_CacheIds[i] << std::endl;
        return true;
    } catch (const VXR::Exception::Base& e) {
        m_CacheIds[i].reset();
        VXR::Log(EnumLogLevel::Verbose) << Prefix() << ": Failed to register datacache '" << name << "': " << e.what()
                                        << std::endl;
        return false;
    }
}

// Dereferences the descriptor and the id unchecked, so the caller must know that the cache is
// registered, as Update does. An empty cache and a failed ioctl both give false, but only the
// second is logged as an error.
bool ProviderBuiltinTransform::DatacacheReadLast(Cache cache)
{
    const auto i = static_cast<std::size_t>(cache);
    try {
        if (DataCache::ReadLast(m_Descriptors[i]->GetHandle(), *m_CacheIds[i], RawRecord(cache))) {
            return true;
        }
        VXR::Log(EnumLogLevel::Verbose) << Prefix() << ": Datacache read failed: Cache is empty" << std::endl;
    } catch (const VXR::Exception::IOCTL& e) {
        VXR::Log(EnumLogLevel::Error) << Prefix() << ": Datacache read failed: " << e.what() << std::endl;
    }
    return false;
}

bool ProviderBuiltinTransform::Update(Cache cache)
{
    const auto& names = kNames[static_cast<std::size_t>(cache)];
    // A subscription can come before registration has succeeded, so a missing cache is an ordinary
    // case here. The record held, zero-initialised at first, stays in use.
    if (!m_CacheIds[static_cast<std::size_t>(cache)]) {
        VXR::Log(EnumLogLevel::Verbose) << Prefix() << ": " << names.notRegistered
                                        << " cache is not registered, ignoring update" << std::endl;
        return false;
    }
    if (DatacacheReadLast(cache)) {
        VXR::Log(EnumLogLevel::Verbose) << Prefix() << ": Updated " << names.update << std::endl;
        return true;
    }
    VXR::Log(EnumLogLevel::Verbose) << Prefix() << ": Failed to update " << names.update << std::endl;
    return false;
}

// Works from the record held, so it must run after the read it is to reflect.
void ProviderBuiltinTransform::UpdateInverse(Cache cache)
{
    switch (cache) {
    // Rotation has no inverse record: both edges carry the same one.
    case Cache::Rotation:
        return;
    case Cache::Eis:
        builtin_transform_update_inverse_eis(&m_Eis, &m_InverseEis);
        return;
    case Cache::Bdc:
        builtin_transform_update_inverse_bdc(&m_Bdc, &m_InverseBdc);
        return;
    case Cache::StraightenImage:
        builtin_transform_update_inverse_affine(&m_StraightenImage, &m_InverseStraightenImage);
        return;
    }
}

// Also the first step for the forward edge, whose inverses are computed from these records.
void ProviderBuiltinTransform::UpdateBackwardData()
{
    UpdateRotation();
    UpdateEis();
    UpdateBdc();
    UpdateStraightenImage();
}

void ProviderBuiltinTransform::UpdateForwardData()
{
    UpdateInverse(Cache::Eis);
    UpdateInverse(Cache::Bdc);
    UpdateInverse(Cache::StraightenImage);
}

void ProviderBuiltinTransform::AsyncWaitReadReady(Cache cache)
{
    // One wait covers one readiness event, and OnReadReady arms the next. The handler's weak
    // reference keeps a pending wait from prolonging the object's life.
    m_Descriptors[static_cast<std::size_t>(cache)]->AsyncWaitReadReady(
        [weak = weak_from_this(), cache](const boost::system::error_code& error) {
            const auto self = weak.lock();
            if (!self || error == boost::asio::error::operation_aborted) {
                return;
            }
            if (error) {
                VXR::Log(EnumLogLevel::Error) << self->Prefix() << ": Async wait failed for "
                                              << kNames[static_cast<std::size_t>(cache)].text
                                              << " file descriptor: " << error.message() << std::endl;
                return;
            }
            self->OnReadReady(cache);
        });
}

void ProviderBuiltinTransform::OnReadReady(Cache cache)
{
    // Read whether or not anyone listens: the read is what tells the driver the record was
    // taken, and a descriptor left readable would wake the wait again at once. A refused read
    // changed nothing, so nothing is published as if it had.
    if (Update(cache)) {
        // Without a forward subscriber the inverses may fall behind the records; OnEdgeSubscribed
        // computes all three anew before it publishes the forward edge.
        if (m_ForwardSubscribed) {
            UpdateInverse(cache);
        }
        PublishSubscribedEdges();
    }
    AsyncWaitReadReady(cache);
}

// The inverse records are the caller's to bring up to date.
void ProviderBuiltinTransform::PublishSubscribedEdges()
{
    if (m_BackwardSubscribed) {
        RegisterEdgeTransformData(m_Backward);
    }
    if (m_ForwardSubscribed) {
        RegisterEdgeTransformData(m_Forward);
    }
}

void ProviderBuiltinTransform::RegisterEdgeTransformData(const GraphSystem::EdgeID& edge)
{
    const bool forward = edge == m_Forward;
    if (!forward && edge != m_Backward) {
        return;
    }
    // Each publication builds a new block, since the block's ownership passes to the host while
    // the held records go on changing.
    auto data = std::make_unique<TransformTypeBuiltin>();
    data->rotation = m_Rotation;
    data->eis = forward ? m_InverseEis : m_Eis;
    data->bdc = forward ? m_InverseBdc : m_Bdc;
    data->straightenImage = forward ? m_InverseStraightenImage : m_StraightenImage;
    // Sizes follow the direction of the edge. With a source of 4000x3000 and a destination of
    // 1920x1080, the forward block says 4000x3000 to 1920x1080 and the backward block 1920x1080 to
    // 4000x3000.
    const Resolution& first = forward ? m_SrcResolution : m_DstResolution;
    const Resolution& second = forward ? m_DstResolution : m_SrcResolution;
    data->srcWidth = first.width;
    data->srcHeight = first.height;
    data->dstWidth = second.width;
    data->dstHeight = second.height;
    data->direction = forward;
    m_PluginAPI.RegisterTransformData(edge, 0, std::move(data));
}

void ProviderBuiltinTransform::OnEdgeSubscribed(const GraphSystem::EdgeID& edge)
{
    // The flag is tested in both branches, so a repeated subscription of the same edge does
    // nothing.
    if (edge == m_Backward && !m_BackwardSubscribed) {
        m_BackwardSubscribed = true;
        UpdateBackwardData();
        RegisterEdgeTransformData(m_Backward);
    } else if (edge == m_Forward && !m_ForwardSubscribed) {
        m_ForwardSubscribed = true;
        // With the backward edge subscribed, the records were read at that time and later reads
        // refresh them, so just the inverses are left to compute.
        if (!m_BackwardSubscribed) {
            UpdateBackwardData();
        }
        UpdateForwardData();
        RegisterEdgeTransformData(m_Forward);
    }
}

// Registrations and waits stay as they are, so a new subscription needs no new registration.
void ProviderBuiltinTransform::OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge)
{
    if (edge == m_Forward) {
        m_ForwardSubscribed = false;
    } else if (edge == m_Backward) {
        m_BackwardSubscribed = false;
    }
}

// Builds blocks from the records already held, without reading the caches, so that subscribed
// edges receive the sizes SetResolution stored.
void ProviderBuiltinTransform::RegisterUnpublishedTransformDataForSubscribedEdges()
{
    if (!m_ResolutionChanged) {
        return;
    }
    if (m_BackwardSubscribed) {
        RegisterEdgeTransformData(m_Backward);
    }
    if (m_ForwardSubscribed) {
        UpdateInverse(Cache::StraightenImage);
        RegisterEdgeTransformData(m_Forward);
    }
}

void ProviderBuiltinTransform::UnregisterDataCaches()
{
    for (std::size_t i = 0; i < kCacheCount; ++i) {
        auto& id = m_CacheIds[i];
        if (!id) {
            VXR::Log(EnumLogLevel::Verbose) << Prefix() << ": Skipping unregister of empty '" << kNames[i].registered
                                            << "' datacache" << std::endl;
            continue;
        }
        // Caught for each cache on its own, so one failure does not keep the others registered.
        // The id is dropped either way, and a second call skips the cache.
        try {
            DataCache::Unregister(m_Descriptors[i]->GetHandle(), *id);
        } catch (const std::exception& e) {
            VXR::Log(EnumLogLevel::Error) << Prefix() << ": Failed to unregister datacache '" << *id << "': "
                                          << e.what() << std::endl;
        }
        id.reset();
    }
}

} // namespace VXR::ImagePipeline::Service
