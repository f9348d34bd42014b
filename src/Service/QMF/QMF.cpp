#include "Service/QMF/QMF.hpp"

#include "Service/QMF/GObjectRelease.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"

#include <qmf/qmf.h>

#include <cmath>
#include <cstddef>
#include <exception>
#include <string_view>
#include <utility>

namespace VXR::ImagePipeline::Service {

void ReleaseGObject(gpointer object) noexcept
{
    if (object == nullptr) {
        return;
    }
    if (g_type_check_instance_is_fundamentally_a(static_cast<GTypeInstance*>(object), G_TYPE_OBJECT) == 0) {
        VXR::Log(EnumLogLevel::Error) << "ImagePipeline: Incorrect type when trying to delete GObject" << std::endl;
        return;
    }
    g_object_unref(object);
}

namespace {

constexpr std::uint32_t kAbsent = 0xFFFFFFFF;
// More capture sizes than any channel has: a count beyond it is a broken block, not a list.
constexpr guint64 kMaxResolutions = 4096;

// Owns one GObject.
template <typename T>
class ObjectHolder {
public:
    explicit ObjectHolder(T* object) : m_Object(object) {}
    ObjectHolder(const ObjectHolder&) = delete;
    ObjectHolder& operator=(const ObjectHolder&) = delete;
    ~ObjectHolder() { Release(); }

    T* Get() const { return m_Object; }

    void Release()
    {
        if (m_Object != nullptr) {
            ReleaseGObject(std::exchange(m_Object, nullptr));
        }
    }

private:
    T* m_Object;
};

class ErrorHolder {
public:
    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() { Clear(); }

    GError** Out()
    {
        Clear();
        return &m_Error;
    }
    bool IsSet() const { return m_Error != nullptr; }
    std::string Message() const
    {
        return m_Error != nullptr && m_Error->message != nullptr ? m_Error->message : "Unknown error occurred";
    }

private:
    void Clear()
    {
        if (m_Error != nullptr) {
            g_error_free(std::exchange(m_Error, nullptr));
        }
    }

    GError* m_Error = nullptr;
};

class ListHolder {
public:
    explicit ListHolder(GList* list) : m_List(list) {}
    ListHolder(const ListHolder&) = delete;
    ListHolder& operator=(const ListHolder&) = delete;
    ~ListHolder()
    {
        if (m_List != nullptr) {
            g_list_free_full(m_List, ReleaseGObject);
        }
    }

    GList* Get() const { return m_List; }

private:
    GList* m_List;
};

std::optional<QMF::EnumChannelType> ParseChannelType(std::string_view text)
{
    static constexpr std::pair<std::string_view, QMF::EnumChannelType> kTypes[] = {
        {"input", QMF::EnumChannelType::INPUT},
        {"view", QMF::EnumChannelType::VIEW},
        {"warp", QMF::EnumChannelType::WARP},
        {"composite", QMF::EnumChannelType::COMPOSITE},
        {"dynamic", QMF::EnumChannelType::DYNAMIC},
    };
    for (const auto& [name, type] : kTypes) {
        if (name == text) {
            return type;
        }
    }
    return std::nullopt;
}

std::string ReadString(QmfMap* map, const char* key)
{
    gsize length = 0;
    const gchar* text = qmf_map_get_string(map, key, &length, "");
    return text == nullptr ? std::string() : std::string(text, length);
}

} // namespace

std::unordered_map<unsigned int, QMF::ChannelInfo> QMF::GetChannels()
{
    ErrorHolder error;
    ListHolder list(qmf_channel_get_all(error.Out()));
    if (error.IsSet()) {
        throw VXR::Exception::Base("qmf_channel_get_all: " + error.Message());
    }

    std::unordered_map<unsigned int, ChannelInfo> channels;
    channels.reserve(g_list_length(list.Get()));
    for (GList* element = list.Get(); element != nullptr; element = element->next) {
        auto* channel = static_cast<QmfChannel*>(element->data);
        ObjectHolder<QmfMap> settings(qmf_channel_get_settings(channel, error.Out()));
        if (error.IsSet()) {
            throw VXR::Exception::Base("qmf_channel_get_settings: " + error.Message());
        }
        ObjectHolder<QmfMap> info(qmf_channel_get_info(channel, error.Out()));
        if (error.IsSet()) {
            throw VXR::Exception::Base("qmf_channel_get_info: " + error.Message());
        }

        const std::uint32_t id = qmf_map_get_uint32(info.Get(), "id", kAbsent);
        const std::uint32_t typeId = qmf_map_get_uint32(info.Get(), "type.id", kAbsent);
        const bool enabled = qmf_map_get_boolean(settings.Get(), "enabled", FALSE) != 0;
        std::string layout = ReadString(info.Get(), "layout");
        const std::uint32_t source = qmf_map_get_uint32(info.Get(), "source", kAbsent);

        if (id != kAbsent && typeId != kAbsent) {
            const std::string typeText = ReadString(info.Get(), "type");
            const auto type = ParseChannelType(typeText);
            if (!type) {
                VXR::Log(EnumLogLevel::Info) << "Unknown channel type: '" << typeText << "'" << std::endl;
            } else {
                ChannelInfo entry{id, typeId, enabled, *type, std::nullopt, std::nullopt};
                if (!layout.empty()) {
                    entry.layout = std::move(layout);
                }
                if (source != kAbsent) {
                    entry.source = source;
                }
                channels.try_emplace(id, std::move(entry));
            }
        }
        info.Release();
        settings.Release();
    }
    return channels;
}

bool QMF::GetResolutions(Channel channel, std::vector<VXR::Resolution>& resolutions)
{
    ErrorHolder error;
    ObjectHolder<QmfChannel> object(qmf_channel_get(static_cast<guint32>(channel) + 1, error.Out()));
    if (object.Get() == nullptr) {
        VXR::Log(EnumLogLevel::Error) << error.Message() << std::endl;
        return false;
    }

    bool result = false;
    QmfResolutions* block = qmf_channel_get_resolutions(object.Get(), nullptr, error.Out());
    if (block == nullptr) {
        VXR::Log(EnumLogLevel::Error) << error.Message() << std::endl;
    } else if (block->count > kMaxResolutions) {
        VXR::Log(EnumLogLevel::Error) << "Channel " << static_cast<unsigned>(channel) << " reports " << block->count
                                      << " resolutions; at most " << kMaxResolutions << " are read" << std::endl;
        g_free(block);
    } else {
        const QmfResolution* entries = qmf_resolutions_get_entries(block);
        resolutions.reserve(resolutions.size() + static_cast<std::size_t>(block->count));
        for (guint64 i = 0; i < block->count; ++i) {
            resolutions.push_back({entries[i].width, entries[i].height});
        }
        g_free(block);
        result = true;
    }
    object.Release();
    return result;
}

bool QMF::GetResolution(Channel channel, float aspectRatio, VXR::Resolution& resolution)
{
    std::vector<VXR::Resolution> resolutions;
    if (!GetResolutions(channel, resolutions) || resolutions.empty()) {
        return false;
    }
    for (const auto& candidate : resolutions) {
        const float ratio = static_cast<float>(candidate.width) / static_cast<float>(candidate.height);
        if (CompareAspectRatio(ratio, aspectRatio)) {
            resolution = candidate;
            return true;
        }
    }
    return false;
}

bool QMF::CompareAspectRatio(float lhs, float rhs)
{
    return std::fabs(lhs - rhs) < 0.05F;
}

} // namespace VXR::ImagePipeline::Service
