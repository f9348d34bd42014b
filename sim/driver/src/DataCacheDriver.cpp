#include "SimDriver/DataCacheDriver.hpp"

#include "DescriptorSet.hpp"
#include "Interposed.hpp"
#include "Libc.hpp"

#include "datacache_api.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace SimDriver {
namespace {

// --- the driver's records -------------------------------------------------------------------

constexpr std::size_t kNameBytes = 20;

struct RegisterRecord {
    std::array<char, kNameBytes> name;
    std::uint32_t one;
    std::uint32_t zero;
};
static_assert(sizeof(RegisterRecord) == 28);

struct ReadLastRecord {
    std::uint32_t id;
    std::uint32_t one;
    std::uint64_t destination;
    std::uint64_t size;
    std::uint64_t sequence;
};
static_assert(sizeof(ReadLastRecord) == 32);
static_assert(offsetof(ReadLastRecord, destination) == 8);
static_assert(offsetof(ReadLastRecord, size) == 16);

// The driver writes back only the two result fields.
constexpr std::size_t kResultOffset = offsetof(ReadLastRecord, size);

struct RequestCode {
    unsigned long code;
    const char* name;
};

constexpr std::array<RequestCode, static_cast<std::size_t>(DataCacheRequest::Count)> kRequests = {{
    {0x801C2B00, "register request"},
    {0x80042B01, "unregister request"},
    {0x80202B03, "read-last request"},
}};

constexpr std::array<std::pair<std::string_view, std::size_t>, 4> kKnownSizes{{
    {"rotation", sizeof(datacache_api_rotation_type)},
    {"eis", sizeof(datacache_api_eis_type)},
    {"bdc", sizeof(datacache_api_bdc_type)},
    {"affine_transform", sizeof(datacache_api_affine_transform_type)},
}};

std::size_t IndexOf(DataCacheRequest request)
{
    return static_cast<std::size_t>(request);
}

std::optional<DataCacheRequest> RequestOf(unsigned long code)
{
    for (std::size_t i = 0; i < kRequests.size(); ++i) {
        if (kRequests[i].code == code) {
            return static_cast<DataCacheRequest>(i);
        }
    }
    return std::nullopt;
}

// The type character of a Linux request code; the data-cache driver owns '+'.
bool IsDriverType(unsigned long code)
{
    return ((code >> 8) & 0xFF) == '+';
}

std::string Hex(unsigned long code)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", code);
    return text;
}

// The node of a device path in plain decimal; none for "00", "01" or numbers past 32 bits,
// which name no node the driver makes.
std::optional<std::uint32_t> NodeOf(const char* path)
{
    const std::string_view digits(path + std::strlen(kDataCachePathPrefix));
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0') || digits.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t node = 0;
    for (const char c : digits) {
        node = node * 10 + static_cast<unsigned>(c - '0');
    }
    if (node > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(node);
}

std::string PathOf(std::uint32_t node)
{
    return kDataCachePathPrefix + std::to_string(node);
}

// --- the driver's state -----------------------------------------------------------------------

struct Injection {
    int error = 0;
    unsigned count = 0;

    // The error the next call fails with, or 0.
    int Take()
    {
        if (count > 0) {
            --count;
            return error;
        }
        return 0;
    }
};

struct Cache {
    std::size_t recordSize = 0;
    std::vector<std::byte> record; // empty until the first push
    std::uint64_t sequence = 0;
    unsigned missing = 0;
};

struct Registration {
    int fd;
    std::uint32_t id;
    std::uint32_t node;
    std::string name;
};

struct State {
    std::mutex mutex;

    std::map<std::uint32_t, std::map<std::string, Cache>> nodes;
    std::map<int, std::uint32_t> descriptors; // descriptor -> its node
    std::vector<Registration> registrations;
    // Not cleared by Reset: an id stays unique for the whole run, so a stale one is never served.
    std::uint32_t lastId = 0;

    std::array<Injection, kRequests.size()> requestFailures{};
    Injection openFailures;

    std::array<unsigned, kRequests.size()> requestCounts{};
    std::map<std::pair<std::uint32_t, std::string>, unsigned> attempts;
    std::vector<std::string> faults;
};

// Constant-initialised, so that the checks on the way of every libc call need no guard. Holds
// the descriptors forgotten by a Reset too, until they are closed, so that their requests are
// refused rather than passed to libc.
constinit Detail::DescriptorSet g_descriptors;

// Never destroyed: calls may still arrive from other threads while the process exits.
State& Driver()
{
    static State& state = *new State;
    return state;
}

template <typename Function>
auto Locked(Function&& function)
{
    auto& state = Driver();
    std::lock_guard lock(state.mutex);
    return function(state);
}

void Fault(State& state, std::string text)
{
    state.faults.push_back(std::move(text));
}

Cache* Find(State& state, std::uint32_t node, const std::string& name)
{
    const auto foundNode = state.nodes.find(node);
    if (foundNode == state.nodes.end()) {
        return nullptr;
    }
    const auto found = foundNode->second.find(name);
    return found != foundNode->second.end() ? &found->second : nullptr;
}

Cache& Get(State& state, std::uint32_t node, const std::string& name)
{
    if (auto* cache = Find(state, node, name)) {
        return *cache;
    }
    throw std::invalid_argument(PathOf(node) + " holds no cache \"" + name + "\"");
}

void CheckName(const std::string& name)
{
    if (name.empty() || name.size() >= kNameBytes || name.find('\0') != std::string::npos) {
        throw std::invalid_argument(
            "cache name \"" + name + "\": must be 1 to " + std::to_string(kNameBytes - 1) + " bytes without a NUL");
    }
}

std::uint32_t NextId(State& state)
{
    // The id is the ioctl's return value, so it stays positive as an int.
    state.lastId = state.lastId >= static_cast<std::uint32_t>(INT_MAX) ? 1 : state.lastId + 1;
    return state.lastId;
}

const Registration* Held(const State& state, int fd, std::uint32_t id)
{
    const auto found = std::find_if(state.registrations.begin(), state.registrations.end(),
        [&](const Registration& r) { return r.fd == fd && r.id == id; });
    return found != state.registrations.end() ? &*found : nullptr;
}

// The caller may have left the descriptor blocking: read the counter only when it is set.
void ClearReadiness(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto ignored = read(fd, &value, sizeof value);
    }
}

// --- serving requests -------------------------------------------------------------------------

struct Served {
    bool passThrough = false;
    int result = 0;
    int error = 0;
};

Served Refuse(int error)
{
    return Served{false, -1, error};
}

std::string Prefix(int fd)
{
    return "descriptor " + std::to_string(fd) + ": ";
}

std::optional<std::string> NameOf(const RegisterRecord& record)
{
    const auto end = std::find(record.name.begin(), record.name.end(), '\0');
    if (end == record.name.end()) {
        return std::nullopt;
    }
    return std::string(record.name.begin(), end);
}

Served ServeRegister(State& state, int fd, std::uint32_t node, const RegisterRecord& record)
{
    const auto name = NameOf(record);
    if (!name) {
        Fault(state, Prefix(fd) + "register request whose " + std::to_string(kNameBytes) + "-byte name has no NUL");
        return Refuse(EINVAL);
    }
    if (record.one != 1 || record.zero != 0) {
        Fault(state, Prefix(fd) + "register request of \"" + *name + "\" with " + std::to_string(record.one) + ", " +
                std::to_string(record.zero) + " after the name, not 1, 0");
        return Refuse(EINVAL);
    }
    // Drivers refuse names they do not hold; that is no fault of the caller.
    auto* cache = Find(state, node, *name);
    if (cache == nullptr) {
        return Refuse(ENOENT);
    }
    if (cache->missing > 0) {
        --cache->missing;
        return Refuse(ENOENT);
    }
    const auto id = NextId(state);
    state.registrations.push_back(Registration{fd, id, node, *name});
    return Served{false, static_cast<int>(id), 0};
}

Served ServeUnregister(State& state, int fd, std::uint32_t id)
{
    const auto found = std::find_if(state.registrations.begin(), state.registrations.end(),
        [&](const Registration& r) { return r.fd == fd && r.id == id; });
    if (found == state.registrations.end()) {
        Fault(state, Prefix(fd) + "unregister request of id " + std::to_string(id) + ", which it does not hold");
        return Refuse(EINVAL);
    }
    state.registrations.erase(found);
    return {};
}

Served ServeReadLast(State& state, int fd, void* argument)
{
    ReadLastRecord record{};
    std::memcpy(&record, argument, sizeof record);
    const auto* registration = Held(state, fd, record.id);
    if (registration == nullptr) {
        Fault(state, Prefix(fd) + "read-last request of id " + std::to_string(record.id) + ", which it does not hold");
        return Refuse(EINVAL);
    }
    if (record.one != 1) {
        Fault(state, Prefix(fd) + "read-last request of id " + std::to_string(record.id) + " with " +
                std::to_string(record.one) + " after the id, not 1");
        return Refuse(EINVAL);
    }
    std::array<std::uint64_t, 2> results{};
    if (const auto* cache = Find(state, registration->node, registration->name); cache && !cache->record.empty()) {
        if (record.destination == 0) {
            return Refuse(EFAULT);
        }
        // Exactly the record size, as the driver copies it: a shorter buffer is the caller's overrun.
        std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(record.destination)), cache->record.data(),
            cache->record.size());
        results = {cache->record.size(), cache->sequence};
    }
    ClearReadiness(fd);
    std::memcpy(static_cast<std::byte*>(argument) + kResultOffset, results.data(), sizeof results);
    return {};
}

Served Serve(State& state, int fd, unsigned long code, void* argument)
{
    if (!IsDriverType(code)) {
        return Served{true};
    }
    const auto request = RequestOf(code);
    if (request) {
        ++state.requestCounts[IndexOf(*request)];
    }
    const auto found = state.descriptors.find(fd);
    if (found == state.descriptors.end()) {
        // Opened before a Reset: the device it belonged to is gone.
        return Refuse(EBADF);
    }
    if (!request) {
        Fault(state, Prefix(fd) + "unknown request code " + Hex(code));
        return Refuse(ENOTTY);
    }
    if (argument == nullptr) {
        return Refuse(EFAULT);
    }
    const auto node = found->second;
    RegisterRecord registerRecord{};
    if (*request == DataCacheRequest::Register) {
        std::memcpy(&registerRecord, argument, sizeof registerRecord);
        if (const auto name = NameOf(registerRecord)) {
            ++state.attempts[{node, *name}];
        }
    }
    if (const int error = state.requestFailures[IndexOf(*request)].Take()) {
        return Refuse(error);
    }
    switch (*request) {
    case DataCacheRequest::Register:
        return ServeRegister(state, fd, node, registerRecord);
    case DataCacheRequest::Unregister: {
        std::uint32_t id = 0;
        std::memcpy(&id, argument, sizeof id);
        return ServeUnregister(state, fd, id);
    }
    case DataCacheRequest::ReadLast:
        return ServeReadLast(state, fd, argument);
    case DataCacheRequest::Count:
        break;
    }
    return Refuse(ENOTTY);
}

Injection& RequestFailure(State& state, DataCacheRequest request)
{
    if (IndexOf(request) >= state.requestFailures.size()) {
        throw std::invalid_argument("not a data-cache driver request");
    }
    return state.requestFailures[IndexOf(request)];
}

} // namespace

std::optional<std::size_t> KnownRecordSize(const std::string& cacheName)
{
    for (const auto& [name, size] : kKnownSizes) {
        if (cacheName == name) {
            return size;
        }
    }
    return std::nullopt;
}

// --- control interface --------------------------------------------------------------------------

void DataCacheDriver::Reset()
{
    Locked([](State& state) {
        state.nodes.clear();
        state.descriptors.clear();
        state.registrations.clear();
        state.requestFailures.fill(Injection{});
        state.openFailures = Injection{};
        state.requestCounts.fill(0);
        state.attempts.clear();
        state.faults.clear();
    });
}

void DataCacheDriver::AddNode(std::uint32_t node)
{
    Locked([&](State& state) { state.nodes[node]; });
}

void DataCacheDriver::AddCache(std::uint32_t node, const std::string& name, std::optional<std::size_t> recordSize)
{
    CheckName(name);
    const auto size = recordSize ? recordSize : KnownRecordSize(name);
    if (!size) {
        throw std::invalid_argument("cache \"" + name + "\" has no known record size: give one");
    }
    if (*size == 0) {
        throw std::invalid_argument("cache \"" + name + "\": a record has at least one byte");
    }
    Cache cache;
    cache.recordSize = *size;
    Locked([&](State& state) { state.nodes[node].insert_or_assign(name, std::move(cache)); });
}

void DataCacheDriver::AddStandardCaches(std::uint32_t node)
{
    for (const auto& [name, size] : kKnownSizes) {
        AddCache(node, std::string(name), size);
    }
}

void DataCacheDriver::PushRecord(std::uint32_t node, const std::string& name, const std::vector<std::byte>& record)
{
    Locked([&](State& state) {
        auto& cache = Get(state, node, name);
        if (record.size() != cache.recordSize) {
            throw std::invalid_argument("cache \"" + name + "\" of " + PathOf(node) + " takes records of " +
                std::to_string(cache.recordSize) + " bytes, not " + std::to_string(record.size()));
        }
        cache.record = record;
        ++cache.sequence;
        std::set<int> readers;
        for (const auto& registration : state.registrations) {
            if (registration.node == node && registration.name == name) {
                readers.insert(registration.fd);
            }
        }
        for (const int fd : readers) {
            const std::uint64_t one = 1;
            if (write(fd, &one, sizeof one) != sizeof one) {
                throw std::system_error(errno, std::generic_category(), "write to a data-cache descriptor");
            }
        }
    });
}

void DataCacheDriver::SetMissing(std::uint32_t node, const std::string& name, unsigned registrations)
{
    Locked([&](State& state) { Get(state, node, name).missing = registrations; });
}

void DataCacheDriver::FailRequest(DataCacheRequest request, int error, unsigned count)
{
    Locked([&](State& state) { RequestFailure(state, request) = Injection{error, error != 0 ? count : 0}; });
}

void DataCacheDriver::FailOpen(int error, unsigned count)
{
    Locked([&](State& state) { state.openFailures = Injection{error, error != 0 ? count : 0}; });
}

unsigned DataCacheDriver::OpenDescriptors()
{
    return Locked([](State& state) { return static_cast<unsigned>(state.descriptors.size()); });
}

unsigned DataCacheDriver::OpenRegistrations()
{
    return Locked([](State& state) { return static_cast<unsigned>(state.registrations.size()); });
}

unsigned DataCacheDriver::RequestCount(DataCacheRequest request)
{
    return Locked([&](State& state) {
        return IndexOf(request) < state.requestCounts.size() ? state.requestCounts[IndexOf(request)] : 0U;
    });
}

unsigned DataCacheDriver::RegistrationAttempts(std::uint32_t node, const std::string& name)
{
    return Locked([&](State& state) {
        const auto found = state.attempts.find({node, name});
        return found != state.attempts.end() ? found->second : 0U;
    });
}

std::vector<std::string> DataCacheDriver::Faults()
{
    return Locked([](State& state) { return state.faults; });
}

// --- served calls ---------------------------------------------------------------------------------

bool Detail::IsDataCachePath(const char* path) noexcept
{
    if (path == nullptr) {
        return false;
    }
    const auto prefix = std::strlen(kDataCachePathPrefix);
    if (std::strncmp(path, kDataCachePathPrefix, prefix) != 0 || path[prefix] == '\0') {
        return false;
    }
    for (const char* c = path + prefix; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

bool Detail::IsDataCacheDescriptor(int fd) noexcept
{
    return g_descriptors.Contains(fd);
}

bool Detail::DataCacheNodeExists(const char* path) noexcept
{
    try {
        return Locked([&](State& state) {
            const auto node = NodeOf(path);
            return node && state.nodes.contains(*node);
        });
    } catch (...) {
        return false;
    }
}

int Detail::DataCacheOpen(const char* path, int flags) noexcept
{
    int error = 0;
    int fd = -1;
    try {
        Locked([&](State& state) {
            const auto node = NodeOf(path);
            if (!node || !state.nodes.contains(*node)) {
                error = ENOENT;
                return;
            }
            if ((error = state.openFailures.Take()) != 0) {
                return;
            }
            // Close-on-exec always, so that children the tests spawn never hold a device.
            fd = OpenMarkedEventfd(g_descriptors, EFD_CLOEXEC | ((flags & O_NONBLOCK) != 0 ? EFD_NONBLOCK : 0), error);
            if (fd >= 0) {
                state.descriptors.insert_or_assign(fd, *node);
            }
        });
    } catch (...) {
        if (fd >= 0) {
            g_descriptors.Erase(fd);
            Libc::Close(fd);
        }
        fd = -1;
        error = ENOMEM;
    }
    if (fd < 0) {
        errno = error;
    }
    return fd;
}

int Detail::DataCacheIoctl(int fd, unsigned long request, void* argument) noexcept
{
    Served served;
    try {
        served = Locked([&](State& state) { return Serve(state, fd, request, argument); });
    } catch (...) {
        served = Refuse(ENOMEM);
    }
    if (served.passThrough) {
        return Libc::Ioctl(fd, request, argument);
    }
    if (served.result < 0) {
        errno = served.error;
    }
    return served.result;
}

int Detail::DataCacheClose(int fd) noexcept
{
    try {
        Locked([&](State& state) {
            g_descriptors.Erase(fd);
            const auto found = state.descriptors.find(fd);
            if (found == state.descriptors.end()) {
                return;
            }
            const auto held = std::erase_if(state.registrations, [&](const Registration& r) { return r.fd == fd; });
            if (held > 0) {
                Fault(state, "descriptor " + std::to_string(fd) + " closed while holding " + std::to_string(held) +
                        (held == 1 ? " registration" : " registrations"));
            }
            state.descriptors.erase(found);
        });
    } catch (...) {
        // The descriptor is released all the same; only the bookkeeping is lost.
        g_descriptors.Erase(fd);
    }
    return Libc::Close(fd);
}

} // namespace SimDriver
