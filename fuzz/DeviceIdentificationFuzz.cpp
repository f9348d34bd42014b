// The device's D-Bus services answering the identification calls with replies of any shape:
// an in-process service on the private bus owns the names the input asks for and answers each
// call with the reply the input describes (errors, other types and signatures, missing or
// extra members, deep and huge containers), while the real identification runs against it with
// the video channels and marker files the input gives. Whatever the replies, it must come back
// with a device kind, without a crash, a leak or a wait on a reply that is not coming.

#include "FuzzProcess.hpp"
#include "InputReader.hpp"

#include "Service/DeviceType/DeviceType.hpp"

#include "Common/Log/Log.hpp"

#include "SimDriver/MarkerFiles.hpp"
#include "SimDriver/VideoChannels.hpp"

#include <sdbus/Bus.hpp>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using VXR::Fuzz::InputReader;
using VXR::ImagePipeline::Service::DeviceType;
using VXR::ImagePipeline::Service::EnumDeviceType;

// The bus refuses messages nested deeper than 64 containers, and disconnects their sender.
constexpr unsigned kMaxDepth = 24;
// What one reply may hold: large enough for containers no device sends, small enough to stay fast.
constexpr std::size_t kMaxElements = 16000;
constexpr std::size_t kMaxTextBytes = 2U << 20U;
constexpr unsigned kMaxDescriptors = 8;

constexpr std::array<const char*, 4> kNames = {
    "com.ovrin.Optics2", "com.ovrin.Video1", "com.ovrin.Stitching", "com.ovrin.Stitching.Extra"};
constexpr std::array<const char*, 4> kMarkers = {
    "/usr/bin/echoplotd", "/usr/bin/portavox", "/usr/bin/circlecut", "/usr/html/ovrin-cgi/motion/bounds.cgi"};

void Check(bool holds, const std::string& what)
{
    if (!holds) {
        std::fprintf(stderr, "DeviceIdentificationFuzz: %s\n", what.c_str());
        std::abort();
    }
}

// The texts the identification looks for: a text's length byte from 0xF0 on stands for one of them.
constexpr std::array<std::string_view, 16> kWords = {"Source", "Sink", "/com/ovrin/Optics0", "/com/ovrin/Optics1",
    "/com/ovrin/Optics", "/com/ovrin/Optics10", "/com/ovrin", "com.ovrin.Video1.Channel", "Type",
    "com.ovrin.Optics2.Unit", "org.freedesktop.DBus.Error.Failed", "org.freedesktop.DBus.Error.UnknownMethod",
    "org.freedesktop.DBus.Error.InvalidArgs", "org.freedesktop.DBus.Error.UnknownObject",
    "org.freedesktop.DBus.Error.NoReply", ""};

// --- texts the bus accepts ------------------------------------------------------------------------

// Valid UTF-8 without NUL: printable ASCII, and a two-byte character for the bytes above it.
std::string Utf8(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            text.push_back(c);
        } else if (b >= 0x80) {
            text += "\xC3\xA9";
        } else {
            text.push_back(static_cast<char>('a' + b % 26));
        }
    }
    return text;
}

std::string ObjectPath(const std::string& bytes)
{
    std::string path = "/";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/') {
            if (path.back() != '/') {
                path.push_back('/');
            }
        } else if (std::isalnum(b) != 0 || c == '_') {
            path.push_back(c);
        } else {
            path.push_back(static_cast<char>('a' + b % 26));
        }
    }
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Two or more elements of letters, digits and underscores, the first of each not a digit.
std::string ErrorName(const std::string& bytes)
{
    std::string name = "x.";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '.' && name.back() != '.') {
            name.push_back('.');
        } else if (std::isalpha(b) != 0 || c == '_' || (std::isdigit(b) != 0 && name.back() != '.')) {
            name.push_back(c);
        } else {
            name.push_back(static_cast<char>('a' + b % 26));
        }
    }
    if (name.back() == '.') {
        name.push_back('e');
    }
    return name;
}

// --- replies of any shape ---------------------------------------------------------------------

class ReplyBuilder {
public:
    ReplyBuilder(InputReader& input, int descriptor) : m_In(input), m_Descriptor(descriptor) {}

    // One complete type, at most `depth` containers deep.
    std::string MakeType(unsigned depth)
    {
        static constexpr std::string_view kBasic = "ybnqiuxtdsogh";
        const std::uint8_t code = m_In.U8();
        if (depth == 0 || code % 16 < 10) {
            return std::string(1, kBasic[code % kBasic.size()]);
        }
        switch (code % 4) {
        case 0:
            return "a" + MakeType(depth - 1);
        case 1:
            return "v";
        case 2: {
            std::string type = "(";
            const unsigned fields = 1 + m_In.U8() % 3;
            for (unsigned i = 0; i < fields; ++i) {
                type += MakeType(depth - 1);
            }
            return type + ")";
        }
        default:
            return "a{" + std::string(1, kBasic[m_In.U8() % (kBasic.size() - 1)]) + MakeType(depth - 1) + "}";
        }
    }

    // Values for every complete type of the signature, read from the input.
    int Append(sd_bus_message* message, std::string_view signature, unsigned depth)
    {
        std::size_t at = 0;
        while (at < signature.size()) {
            const std::size_t end = TypeEnd(signature, at);
            const int r = AppendOne(message, signature.substr(at, end - at), depth);
            if (r < 0) {
                return r;
            }
            at = end;
        }
        return 0;
    }

    std::size_t ArrayCount()
    {
        const std::uint8_t code = m_In.U8();
        std::size_t count = code < 0xF0 ? code % 6U : (code - 0xEFU) * std::size_t{1000};
        count = std::min(count, kMaxElements - std::min(m_Elements, kMaxElements));
        m_Elements += count;
        return count;
    }

    std::string String() { return Spend(Utf8(m_In.Text(kWords))); }
    std::string Path() { return Spend(ObjectPath(m_In.Text(kWords))); }

private:
    static std::size_t TypeEnd(std::string_view signature, std::size_t at)
    {
        const char c = signature[at];
        if (c == 'a') {
            return TypeEnd(signature, at + 1);
        }
        if (c != '(' && c != '{') {
            return at + 1;
        }
        unsigned open = 0;
        for (std::size_t i = at; i < signature.size(); ++i) {
            open += signature[i] == '(' || signature[i] == '{' ? 1U : 0U;
            open -= signature[i] == ')' || signature[i] == '}' ? 1U : 0U;
            if (open == 0) {
                return i + 1;
            }
        }
        return signature.size();
    }

    std::string Spend(std::string text)
    {
        if (m_TextBytes + text.size() > kMaxTextBytes) {
            text.clear();
        }
        m_TextBytes += text.size();
        return text;
    }

    int AppendOne(sd_bus_message* message, std::string_view type, unsigned depth)
    {
        switch (type[0]) {
        case 'y': {
            const std::uint8_t v = m_In.U8();
            return sd_bus_message_append_basic(message, 'y', &v);
        }
        case 'b': {
            const int v = m_In.U8() & 1;
            return sd_bus_message_append_basic(message, 'b', &v);
        }
        case 'n':
        case 'q': {
            const std::uint16_t v = m_In.U16();
            return sd_bus_message_append_basic(message, type[0], &v);
        }
        case 'i':
        case 'u': {
            const std::uint32_t v = m_In.U32();
            return sd_bus_message_append_basic(message, type[0], &v);
        }
        case 'x':
        case 't':
        case 'd': {
            const std::uint64_t v = m_In.U64();
            return sd_bus_message_append_basic(message, type[0], &v);
        }
        case 's': {
            const std::string text = String();
            return sd_bus_message_append_basic(message, 's', text.c_str());
        }
        case 'o': {
            const std::string path = Path();
            return sd_bus_message_append_basic(message, 'o', path.c_str());
        }
        case 'g': {
            const std::string signature = MakeType(2);
            return sd_bus_message_append_basic(message, 'g', signature.c_str());
        }
        case 'h':
            // The bus drops a sender whose message carries more descriptors than it allows.
            if (++m_Descriptors > kMaxDescriptors) {
                return -E2BIG;
            }
            return sd_bus_message_append_basic(message, 'h', &m_Descriptor);
        case 'v': {
            // Deep variants are built from the depth that is left.
            const std::string inner = depth > 0 && (m_In.U8() & 1U) != 0 ? "v" : MakeType(std::min(depth, 3U));
            int r = sd_bus_message_open_container(message, 'v', inner.c_str());
            if (r >= 0) {
                r = AppendOne(message, inner, depth > 0 ? depth - 1 : 0);
            }
            return r < 0 ? r : sd_bus_message_close_container(message);
        }
        case 'a': {
            const std::string element(type.substr(1));
            int r = sd_bus_message_open_container(message, 'a', element.c_str());
            const std::size_t count = ArrayCount();
            for (std::size_t i = 0; r >= 0 && i < count; ++i) {
                r = AppendOne(message, element, depth > 0 ? depth - 1 : 0);
            }
            return r < 0 ? r : sd_bus_message_close_container(message);
        }
        default: {
            // A struct or a dict entry: what is between the brackets.
            const std::string contents(type.substr(1, type.size() - 2));
            int r = sd_bus_message_open_container(message, type[0] == '(' ? 'r' : 'e', contents.c_str());
            if (r >= 0) {
                r = Append(message, contents, depth > 0 ? depth - 1 : 0);
            }
            return r < 0 ? r : sd_bus_message_close_container(message);
        }
        }
    }

    InputReader& m_In;
    int m_Descriptor;
    unsigned m_Descriptors = 0;
    std::size_t m_Elements = 0;
    std::size_t m_TextBytes = 0;
};

// The identification's calls and the replies of the shape they expect, more or less.
enum class Call { Objects, Property, Other };

// a{oa{sa{sv}}}: the units' paths, each with interfaces and properties of any values.
int AppendObjects(sd_bus_message* reply, ReplyBuilder& builder, InputReader& in)
{
    int r = sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
    const std::size_t objects = builder.ArrayCount();
    // A huge list repeats the few paths the input gives, numbered on.
    std::vector<std::string> paths;
    for (std::size_t i = 0; r >= 0 && i < objects; ++i) {
        std::string path = paths.size() < 8 ? builder.Path() : paths[i % paths.size()] + "/n" + std::to_string(i);
        if (paths.size() < 8) {
            paths.push_back(path);
        }
        r = sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}");
        if (r >= 0) {
            r = sd_bus_message_append_basic(reply, 'o', path.c_str());
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(reply, 'a', "{sa{sv}}");
        }
        const unsigned interfaces = i < 8 ? in.U8() % 3U : 0;
        for (unsigned k = 0; r >= 0 && k < interfaces; ++k) {
            const std::string name = builder.String();
            r = sd_bus_message_open_container(reply, 'e', "sa{sv}");
            if (r >= 0) {
                r = sd_bus_message_append_basic(reply, 's', name.c_str());
            }
            if (r >= 0) {
                r = sd_bus_message_open_container(reply, 'a', "{sv}");
            }
            const unsigned properties = in.U8() % 3U;
            for (unsigned p = 0; r >= 0 && p < properties; ++p) {
                r = sd_bus_message_open_container(reply, 'e', "sv");
                if (r >= 0) {
                    r = builder.Append(reply, "sv", 4);
                }
                if (r >= 0) {
                    r = sd_bus_message_close_container(reply);
                }
            }
            for (int close = 0; r >= 0 && close < 2; ++close) {
                r = sd_bus_message_close_container(reply);
            }
        }
        for (int close = 0; r >= 0 && close < 2; ++close) {
            r = sd_bus_message_close_container(reply);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// v holding a string: the channel's type, or any other text.
int AppendProperty(sd_bus_message* reply, ReplyBuilder& builder)
{
    const std::string text = builder.String();
    return sd_bus_message_append(reply, "v", "s", text.c_str());
}

int AppendExpected(sd_bus_message* reply, Call call, ReplyBuilder& builder, InputReader& in)
{
    switch (call) {
    case Call::Objects:
        return AppendObjects(reply, builder, in);
    case Call::Property:
        return AppendProperty(reply, builder);
    case Call::Other:
        break;
    }
    return 0;
}

// Signatures one step away from what is expected.
int AppendNearMiss(sd_bus_message* reply, Call call, ReplyBuilder& builder, InputReader& in)
{
    static constexpr std::array<const char*, 8> kObjects = {"a{sa{sa{sv}}}", "a{oa{sv}}", "a{ov}", "ao", "v",
        "a{oa{sa{sy}}}", "(a{oa{sa{sv}}})", "aa{oa{sa{sv}}}"};
    static constexpr std::array<const char*, 8> kProperty = {"s", "vv", "av", "o", "a{sv}", "(s)", "as", "g"};
    const auto& table = call == Call::Objects ? kObjects : kProperty;
    return builder.Append(reply, table[in.U8() % table.size()], kMaxDepth);
}

// --- the service ------------------------------------------------------------------------------

// A connection of its own on a thread of its own: it owns the names it is told to and answers
// every call addressed to it from the reply script, in the order the calls come.
class Service {
public:
    Service()
    {
        Check(sd_bus_open_system(&m_Bus) >= 0, "the service cannot connect to the bus");
        const char* unique = nullptr;
        Check(sd_bus_get_unique_name(m_Bus, &unique) >= 0, "the service's connection has no name");
        Check(sd_bus_add_filter(m_Bus, &m_Filter, &Service::OnMessage, this) >= 0, "no filter");
        m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_Descriptor = ::eventfd(0, EFD_CLOEXEC);
        Check(m_Wake >= 0 && m_Descriptor >= 0, "eventfd failed");
        m_Thread = std::thread([this] { Run(); });
    }

    // Owns exactly the names whose bits are set and answers from `script` until the next call.
    void Prepare(unsigned names, const std::uint8_t* script, std::size_t size)
    {
        std::unique_lock lock(m_Mutex);
        m_WantedNames = names;
        m_Script = InputReader(script, size);
        m_Prepared = false;
        Wake();
        m_Ready.wait(lock, [this] { return m_Prepared; });
    }

    // The script is the input's: nothing may read it once the input is done.
    void Finish()
    {
        std::lock_guard lock(m_Mutex);
        m_Script = InputReader();
    }

private:
    void Wake()
    {
        const std::uint64_t one = 1;
        Check(::write(m_Wake, &one, sizeof one) == sizeof one, "cannot wake the service");
    }

    void Run()
    {
        for (;;) {
            {
                std::lock_guard lock(m_Mutex);
                if (!m_Prepared) {
                    ApplyNames();
                    m_Prepared = true;
                    m_Ready.notify_all();
                }
            }
            const int r = sd_bus_process(m_Bus, nullptr);
            Check(r >= 0, std::string("the service lost its connection: ") + std::strerror(-r));
            if (r > 0) {
                continue;
            }
            std::uint64_t timeout = 0;
            Check(sd_bus_get_timeout(m_Bus, &timeout) >= 0, "no timeout");
            pollfd fds[2] = {{sd_bus_get_fd(m_Bus), static_cast<short>(sd_bus_get_events(m_Bus)), 0},
                {m_Wake, POLLIN, 0}};
            ::poll(fds, 2, timeout == UINT64_MAX ? -1 : 10);
            std::uint64_t count = 0;
            [[maybe_unused]] const auto ignored = ::read(m_Wake, &count, sizeof count);
        }
    }

    void ApplyNames()
    {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const bool wanted = (m_WantedNames >> i) & 1U;
            if (wanted == ((m_OwnedNames >> i) & 1U)) {
                continue;
            }
            const int r = wanted ? sd_bus_request_name(m_Bus, kNames[i], 0) : sd_bus_release_name(m_Bus, kNames[i]);
            Check(r >= 0, std::string("cannot change the ownership of ") + kNames[i]);
            m_OwnedNames ^= 1U << i;
        }
    }

    static int OnMessage(sd_bus_message* message, void* self, sd_bus_error*)
    {
        if (sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0) {
            return 0;
        }
        static_cast<Service*>(self)->Answer(message);
        return 1;
    }

    void Answer(sd_bus_message* call)
    {
        std::lock_guard lock(m_Mutex);
        const char* member = sd_bus_message_get_member(call);
        const std::string_view name = member != nullptr ? member : "";
        const Call kind = name == "GetManagedObjects" ? Call::Objects : name == "Get" ? Call::Property : Call::Other;
        InputReader& in = m_Script;
        const std::uint8_t shape = in.U8();
        sd_bus_message* reply = nullptr;
        int r = 0;
        if (shape % 6 == 0) {
            const std::string errorName = ErrorName(in.Text(kWords));
            const std::string text = Utf8(in.Text(kWords));
            r = sd_bus_message_new_method_errorf(call, &reply, errorName.c_str(), "%s", text.c_str());
        } else {
            r = sd_bus_message_new_method_return(call, &reply);
            ReplyBuilder builder(in, m_Descriptor);
            switch (shape % 6) {
            case 1:
                r = r < 0 ? r : AppendExpected(reply, kind, builder, in);
                break;
            case 2:
                r = r < 0 ? r : builder.Append(reply, builder.MakeType(6), kMaxDepth);
                break;
            case 3:
                // Nothing at all.
                break;
            case 4:
                r = r < 0 ? r : AppendExpected(reply, kind, builder, in);
                r = r < 0 ? r : builder.Append(reply, builder.MakeType(3), kMaxDepth);
                break;
            default:
                r = r < 0 ? r : AppendNearMiss(reply, kind, builder, in);
                break;
            }
        }
        if (r >= 0) {
            r = sd_bus_send(m_Bus, reply, nullptr);
            // A second reply to the same call is dropped on the way.
            if (r >= 0 && (shape & 0x80U) != 0) {
                r = sd_bus_send(m_Bus, reply, nullptr);
            }
        }
        sd_bus_message_unref(reply);
        if (r < 0) {
            // Every call gets an answer, so the identification never waits out the bus's timeout.
            Check(sd_bus_reply_method_errorf(call, "x.fuzz.Unbuilt", "%s", std::strerror(-r)) >= 0,
                "the service cannot answer a call");
        }
    }

    sd_bus* m_Bus = nullptr;
    sd_bus_slot* m_Filter = nullptr;
    int m_Wake = -1;
    int m_Descriptor = -1;
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    bool m_Prepared = true;
    unsigned m_WantedNames = 0;
    unsigned m_OwnedNames = 0;
    InputReader m_Script;
    std::thread m_Thread;
};

Service* g_Service = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VXR::Fuzz::RequirePrivateBus("DeviceIdentificationFuzz");
    VXR::Fuzz::MakeLogLinesQuietly();
    g_Service = new Service;
    return 0;
}

// The names to own, the marker files, the video channels, then the reply script.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputReader in(data, size);
    const std::uint8_t names = in.U8();
    const std::uint8_t markers = in.U8();
    SimDriver::MarkerFiles::Reset();
    for (std::size_t i = 0; i < kMarkers.size(); ++i) {
        switch ((markers >> (2 * i)) & 3U) {
        case 1:
            SimDriver::MarkerFiles::SetRegularFile(kMarkers[i]);
            break;
        case 2:
            SimDriver::MarkerFiles::SetDirectory(kMarkers[i]);
            break;
        case 3:
            SimDriver::MarkerFiles::SetError(kMarkers[i], EACCES);
            break;
        default:
            break;
        }
    }
    SimDriver::VideoChannels::Reset();
    std::vector<SimDriver::VideoChannel> channels(in.U8() % 9U);
    for (auto& channel : channels) {
        const std::uint8_t flags = in.U8();
        const std::uint32_t id = in.U32();
        if ((flags & 1U) != 0) {
            channel.id = id;
        }
        channel.typeId = 0;
        channel.type = "input";
        channel.enabled = (flags & 2U) != 0;
    }
    SimDriver::VideoChannels::SetChannels(channels);
    if ((names & 0x80U) != 0) {
        SimDriver::VideoChannels::FailNext(SimDriver::VideoChannelCall::GetAll, "no library");
    }

    const std::string_view script = in.Rest();
    g_Service->Prepare(names, reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    {
        // A connection of its own per identification, as the plugin makes one at every setup.
        sdbus::Bus bus(sdbus::Bus::BusType::System);
        const auto type = DeviceType::Identify(bus);
        Check(static_cast<unsigned>(type) <= static_cast<unsigned>(EnumDeviceType::CAMERA_STITCHING),
            "no device kind");
    }
    g_Service->Finish();
    SimDriver::MarkerFiles::Reset();
    SimDriver::VideoChannels::Reset();
    return 0;
}
