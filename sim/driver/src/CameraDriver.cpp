/*
 * Plays the camera device inside the calling process: control functions describe what the device
 * holds, and calls that reach it through open, ioctl, mmap, munmap and close are answered from
 * that description. All of it sits in one State behind one mutex, entered through Locked. An open
 * yields an eventfd, which Notify makes readable, and transform bytes live in a memfd that is
 * mapped in place of that eventfd. A caller is expected to issue the opening request, register
 * transforms, map them at the reported offsets, unregister, issue the closing request and then
 * close; departures from this order are mostly recorded as faults and refused.
 */
#include "SimDriver/CameraDriver.hpp"

#include "DescriptorSet.hpp"
#include "Hooks.hpp"
#include "Interposed.hpp"
#include "Libc.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace SimDriver {
namespace {

// --- the driver's records -------------------------------------------------------------------

using Text = std::array<char, 64>;

// Shared by the register, updated transform and unregister requests. The caller fills the part
// before `type`, which identifies the transform; the driver answers with type, size and offset.
struct TransformInfoRecord {
    std::int32_t channel;
    Text stepName;
    std::int32_t transformChannel;
    std::uint32_t type;
    std::uint32_t size;
    std::int32_t offset;
};
// The layout is binary contract: Linux request codes carry the record size in bits 16 to 29, so
// 0xC0543902 holds 0x54 = 84, the size checked here.
static_assert(sizeof(TransformInfoRecord) == 84);
static_assert(offsetof(TransformInfoRecord, transformChannel) == 68);
static_assert(offsetof(TransformInfoRecord, type) == 72);
static_assert(offsetof(TransformInfoRecord, offset) == 80);

// The unregister request carries only the identifying part.
constexpr std::size_t kTransformNameBytes = offsetof(TransformInfoRecord, type);
static_assert(kTransformNameBytes == 72);

// Room in the record, not a limit on the scenario: a device may have more steps, and ServeSteps
// then reports the larger count with only the first ten texts.
constexpr std::size_t kMaxSteps = 10;

// Three parallel arrays, where index i of each describes step i. With 64-byte texts each array
// takes 640 bytes, so they start at 4, 644 and 1284.
struct StepsRecord {
    std::int32_t count;
    std::array<Text, kMaxSteps> names;
    std::array<Text, kMaxSteps> sources;
    std::array<Text, kMaxSteps> destinations;
};
static_assert(sizeof(StepsRecord) == 1924);
static_assert(offsetof(StepsRecord, sources) == 644);
static_assert(offsetof(StepsRecord, destinations) == 1284);

// The transform channel comes first here, whereas TransformInfoRecord starts with the channel.
// Swapping the two fields would still satisfy the size check below.
struct UpdateEntryRecord {
    std::uint32_t transformChannel;
    std::uint32_t channel;
    Text names;
};
static_assert(sizeof(UpdateEntryRecord) == 72);

// Also the page size of the update list: a part with fewer entries than this tells the driver that
// the list is finished.
constexpr std::size_t kMaxUpdateEntries = 20;

// 4 bytes of count and 20 entries of 72 bytes make 1444, which is 0x5A4, the size inside the
// update list code 0xC5A43904.
struct UpdateListRecord {
    std::int32_t count;
    std::array<UpdateEntryRecord, kMaxUpdateEntries> entries;
};
static_assert(sizeof(UpdateListRecord) == 1444);
static_assert(offsetof(UpdateListRecord, entries) == 4);

using AreaConfig = std::array<std::byte, 224>;
using StitchConfig = std::array<std::byte, 136>;

struct RequestCode {
    unsigned long code;
    const char* name;
};

// Indexed by CameraRequest, so the rows must stay in the order of that enum: RequestOf turns a row
// number back into a request, and fault texts take the name from the same row.
constexpr std::array<RequestCode, static_cast<std::size_t>(CameraRequest::Count)> kRequests = {{
    {0x3900, "opening request"},
    {0x3901, "closing request"},
    {0xC0543902, "register request"},
    {0xC7843903, "steps request"},
    {0xC5A43904, "update list request"},
    {0xC0543905, "updated transform request"},
    {0xC0483906, "unregister request"},
    {0x80E02C0D, "area_config request"},
    {0x80882C21, "stitch_config request"},
}};

std::size_t IndexOf(CameraRequest request)
{
    return static_cast<std::size_t>(request);
}

// Compares the whole code, size and direction bits included. A known request number combined with
// another record size is therefore unknown.
std::optional<CameraRequest> RequestOf(unsigned long code)
{
    for (std::size_t i = 0; i < kRequests.size(); ++i) {
        if (kRequests[i].code == code) {
            return static_cast<CameraRequest>(i);
        }
    }
    return std::nullopt;
}

// The type character of a Linux request code; the camera driver owns '9' and ','.
bool IsDriverType(unsigned long code)
{
    // Bits 8 to 15 hold the type: 0x3900 gives 0x39, which is '9', and 0x80E02C0D gives 0x2C,
    // which is ','.
    const auto type = (code >> 8) & 0xFF;
    return type == '9' || type == ',';
}

// A field without a NUL yields all 64 characters, so the read stays inside the field whatever the
// caller put there.
std::string ReadText(const Text& field)
{
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

// Texts of 64 bytes or more fill the field without a NUL, as the driver's worst case.
void WriteText(Text& field, std::string_view text)
{
    // Clearing first leaves zeros behind a short text, so nothing of an earlier value reaches the
    // caller.
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

// Copies the value's own width in native byte order, and memcpy makes the offset's alignment
// irrelevant. There is no range check: offset plus width must lie within the record.
template <typename Value>
void Store(std::span<std::byte> record, std::size_t offset, Value value)
{
    std::memcpy(record.data() + offset, &value, sizeof value);
}

std::string Hex(unsigned long code)
{
    // Enough for "0x", the 16 digits of a 64-bit code and the NUL, 19 characters in all.
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", code);
    return text;
}

std::string Describe(const TransformKey& key)
{
    return "transform (" + std::to_string(key.channel) + ", \"" + key.stepName + "\", " +
        std::to_string(key.transformChannel) + ")";
}

// --- the driver's state -----------------------------------------------------------------------

struct Injection {
    // `error` is given out while `count` lasts; a non-zero `always` takes precedence and leaves
    // the count as it is.
    int error = 0;
    unsigned count = 0;
    int always = 0;

    // The error the next call fails with, or 0.
    int Take()
    {
        if (always != 0) {
            return always;
        }
        // With error EIO and count 2, two calls return EIO and the third returns 0, which means no
        // injected failure.
        if (count > 0) {
            --count;
            return error;
        }
        return 0;
    }
};

// `size` is what requests report and may be set to any value; `capacity` is what the buffer really
// reserves for the transform.
struct Transform {
    TransformKey key;
    TransformType type = TransformType::Matrix;
    std::uint32_t size = 0;
    std::int32_t offset = 0;
    // Whole pages, since mmap accepts only page-aligned offsets and the next region starts where
    // this one ends.
    std::size_t capacity = 0;
};

// Progress of one open. Neither flag is cleared again, so a descriptor whose closing request was
// issued cannot be reopened.
struct Descriptor {
    bool opened = false;
    bool closing = false;
    // Absent means nothing is pending, which differs from an empty list: that is a notification
    // without entries.
    std::optional<std::vector<UpdateEntry>> updates;
    // Index of the first entry not yet handed out; it stays at or below the size of the list.
    std::size_t cursor = 0;
};

// One entry per successful register request. Registering the same transform twice on a descriptor
// gives two entries, and each needs its own unregister request.
struct Registration {
    int fd;
    TransformKey key;
};

// Everything in here is read and written with `mutex` held. What must be answered without the lock
// is mirrored in the two globals below.
struct State {
    std::mutex mutex;

    // Must hold the same numbers as g_descriptors, so opening, closing and Reset update both.
    std::map<int, Descriptor> descriptors;
    std::vector<Registration> registrations;
    // Start address to the length given to mmap, which a later munmap has to repeat exactly.
    std::map<std::uintptr_t, std::size_t> mappings;

    std::vector<Step> steps;
    // When set, reported instead of the real number of steps, while the texts still come from
    // `steps`.
    std::optional<std::int32_t> stepCount;
    std::vector<Transform> transforms;
    std::optional<std::int32_t> updateCount;
    AreaConfig areaConfig{};
    StitchConfig stitchConfig{};

    // The mappable buffer: regions are bump-allocated and never reused, so that mappings of a
    // moved transform keep their bytes.
    int memfd = -1;
    // The next free offset. The file may be longer than this, because a large mmap also extends
    // it.
    std::size_t end = 0;
    std::size_t fileSize = 0;

    std::array<Injection, kRequests.size()> requestFailures{};
    Injection mmapFailures;
    Injection openFailures;

    std::array<unsigned, kRequests.size()> requestCounts{};
    std::vector<std::string> faults;

    // Kept across Reset, which clears only the flag below, so the first opening request after a
    // Reset runs the hook again.
    std::function<void()> firstOpenHook;
    bool openRequestSeen = false;
};

// Constant-initialised, so that the checks on the way of every libc call need no guard.
constinit Detail::DescriptorSet g_descriptors;
// Mirrors mappings.size(), so that HasCameraMappings can answer without taking the mutex. Every
// change to the map is followed by a store here.
constinit std::atomic<unsigned> g_liveMappings{0};

// Never destroyed: calls may still arrive from other threads while the process exits.
State& Driver()
{
    static State& state = *new State;
    return state;
}

std::size_t PageSize()
{
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// An empty length still takes a page, so that each region has an offset of its own. With 4096-byte
// pages, 0 and 4096 give 4096, and 4097 gives 8192.
std::size_t RoundToPages(std::size_t length)
{
    const auto page = PageSize();
    return (std::max<std::size_t>(length, 1) + page - 1) / page * page;
}

// Takes the reason from errno, so it has to be called directly after the failing call.
[[noreturn]] void ThrowSystemError(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Only ever lengthens the file: cutting it would turn accesses to pages already mapped beyond the
// new end into SIGBUS. The added bytes read as zero.
void Grow(State& state, std::size_t size)
{
    if (size <= state.fileSize) {
        return;
    }
    if (ftruncate(state.memfd, static_cast<off_t>(size)) != 0) {
        ThrowSystemError("ftruncate of the camera buffer");
    }
    state.fileSize = size;
}

// Expects a capacity in whole pages, as Place and MoveTransform pass it; that keeps every returned
// offset page-aligned.
std::int32_t Allocate(State& state, std::size_t capacity)
{
    // Created on first need, and again after Reset has dropped the previous buffer.
    if (state.memfd < 0) {
        state.memfd = memfd_create("vxr-sim-cam0", MFD_CLOEXEC);
        if (state.memfd < 0) {
            ThrowSystemError("memfd_create");
        }
    }
    if (state.end + capacity > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("camera buffer exceeds the driver's 32-bit offsets");
    }
    const auto offset = state.end;
    Grow(state, offset + capacity);
    // Advanced only once the file has grown, so a failure in Grow leaves the allocation state as
    // it was.
    state.end = offset + capacity;
    return static_cast<std::int32_t>(offset);
}

// Fills the whole region, so bytes a caller wrote past its data do not linger.
void WriteRegion(const State& state, const Transform& transform, const std::vector<std::byte>& bytes)
{
    // Starts as zeros over the full capacity; bytes beyond the capacity are cut off. Shared
    // mappings of the region see the write at once.
    std::vector<std::byte> region(transform.capacity);
    std::copy_n(bytes.begin(), std::min(bytes.size(), region.size()), region.begin());
    if (pwrite(state.memfd, region.data(), region.size(), transform.offset) != static_cast<ssize_t>(region.size())) {
        ThrowSystemError("pwrite to the camera buffer");
    }
}

// Gives exactly `length` bytes, with zeros for the part behind the end of the file. A length
// beyond the transform's region also returns what follows it in the buffer.
std::vector<std::byte> ReadBuffer(const State& state, std::int32_t offset, std::size_t length)
{
    std::vector<std::byte> bytes(length);
    const auto start = static_cast<std::size_t>(offset);
    // For a file of 8192 bytes, offset 4096 and length 5000, 4096 bytes are read and the last 904
    // stay zero.
    const auto available = start < state.fileSize ? std::min(length, state.fileSize - start) : 0;
    if (available > 0 && pread(state.memfd, bytes.data(), available, offset) != static_cast<ssize_t>(available)) {
        ThrowSystemError("pread from the camera buffer");
    }
    return bytes;
}

// Gives the transform a fresh region and leaves the former one untouched. The capacity is set
// first because both the allocation and the write go by it.
void Place(State& state, Transform& transform, const std::vector<std::byte>& bytes)
{
    transform.capacity = RoundToPages(bytes.size());
    transform.offset = Allocate(state, transform.capacity);
    WriteRegion(state, transform, bytes);
}

// The pointer leads into the vector and is valid only until transforms are added or removed, so it
// must not outlive the lock.
Transform* Find(State& state, const TransformKey& key)
{
    const auto found = std::find_if(
        state.transforms.begin(), state.transforms.end(), [&](const Transform& t) { return t.key == key; });
    return found != state.transforms.end() ? &*found : nullptr;
}

// For control functions, where an unknown key is a mistake in the test and throws. Served requests
// use Find and answer ENOENT instead.
Transform& Get(State& state, const TransformKey& key)
{
    if (auto* transform = Find(state, key)) {
        return *transform;
    }
    throw std::invalid_argument("the camera driver has no " + Describe(key));
}

bool IsRegistered(const State& state, int fd, const TransformKey& key)
{
    return std::any_of(state.registrations.begin(), state.registrations.end(),
        [&](const Registration& r) { return r.fd == fd && r.key == key; });
}

void Fault(State& state, std::string text)
{
    state.faults.push_back(std::move(text));
}

// One read takes the whole eventfd counter, however many notifications added to it. The descriptor
// is non-blocking, so a counter of zero makes the read fail instead of hanging with the lock held.
void ClearReadiness(int fd)
{
    std::uint64_t value = 0;
    [[maybe_unused]] const auto ignored = read(fd, &value, sizeof value);
}

TransformKey KeyOf(const TransformInfoRecord& record)
{
    return TransformKey{record.channel, ReadText(record.stepName), record.transformChannel};
}

void Report(const Transform& transform, TransformInfoRecord& record)
{
    record.type = static_cast<std::uint32_t>(transform.type);
    record.size = transform.size;
    record.offset = transform.offset;
}

// --- serving requests -------------------------------------------------------------------------

// Results of a served call: the value and errno to return, and work to do after unlocking.
struct Served {
    bool passThrough = false;
    int result = 0;
    int error = 0;
    std::function<void()> hook;
};

Served Refuse(int error)
{
    Served served;
    served.result = -1;
    served.error = error;
    return served;
}

Served PassThrough()
{
    Served served;
    served.passThrough = true;
    return served;
}

// Serves the three requests that name a transform. Unregister needs only a matching registration,
// updated transform needs both a registration and an existing transform, and register needs just
// the transform.
Served ServeTransform(State& state, int fd, CameraRequest request, void* argument)
{
    TransformInfoRecord record{};
    // The unregister record ends after 72 bytes; copying 84 would read past the caller's memory.
    const auto length = request == CameraRequest::Unregister ? kTransformNameBytes : sizeof record;
    std::memcpy(&record, argument, length);
    const auto key = KeyOf(record);
    const auto prefix = "descriptor " + std::to_string(fd) + ": ";

    if (request == CameraRequest::Unregister) {
        // Searches from the back, so of several equal registrations the newest goes first.
        const auto found = std::find_if(state.registrations.rbegin(), state.registrations.rend(),
            [&](const Registration& r) { return r.fd == fd && r.key == key; });
        if (found == state.registrations.rend()) {
            Fault(state, prefix + "unregister request of " + Describe(key) + ", which it did not register");
            return Refuse(EINVAL);
        }
        // A reverse iterator's base() points one element behind it, so stepping on once before
        // converting gives the forward iterator of the element found.
        state.registrations.erase(std::next(found).base());
        return {};
    }
    // Checked before the lookup: a transform that was registered and then removed from the device
    // passes here and gets ENOENT below, without a fault.
    if (request == CameraRequest::UpdatedTransform && !IsRegistered(state, fd, key)) {
        Fault(state, prefix + "updated transform request of " + Describe(key) + ", which it did not register");
        return Refuse(EINVAL);
    }
    // Drivers refuse names they do not know; that is no fault of the caller.
    const auto* transform = Find(state, key);
    if (transform == nullptr) {
        return Refuse(ENOENT);
    }
    Report(*transform, record);
    // Writes back only the last 12 bytes, type, size and offset, so the identifying part stays as
    // the caller wrote it.
    std::memcpy(static_cast<std::byte*>(argument) + kTransformNameBytes,
        reinterpret_cast<const std::byte*>(&record) + kTransformNameBytes, sizeof record - kTransformNameBytes);
    // Reached only on success, so a refused register request leaves nothing to unregister.
    if (request == CameraRequest::Register) {
        state.registrations.push_back(Registration{fd, key});
    }
    return {};
}

Served ServeSteps(const State& state, void* argument)
{
    StepsRecord record{};
    // The count is not limited to the ten entries of the record: 12 steps give a count of 12 and
    // ten filled entries.
    record.count = state.stepCount.value_or(static_cast<std::int32_t>(
        std::min<std::size_t>(state.steps.size(), std::numeric_limits<std::int32_t>::max())));
    for (std::size_t i = 0; i < std::min(state.steps.size(), kMaxSteps); ++i) {
        WriteText(record.names[i], state.steps[i].name);
        WriteText(record.sources[i], state.steps[i].source);
        WriteText(record.destinations[i], state.steps[i].destination);
    }
    std::memcpy(argument, &record, sizeof record);
    return {};
}

// Hands out the pending list in parts of up to 20 and keeps the position in the descriptor. A list
// of 45 entries comes as 20, 20 and 5. One of 40 comes as 20, 20 and 0, since only a part that is
// not full ends the list.
Served ServeUpdates(const State& state, int fd, Descriptor& descriptor, void* argument)
{
    UpdateListRecord record{};
    std::size_t served = 0;
    if (descriptor.updates) {
        const auto& entries = *descriptor.updates;
        served = std::min(entries.size() - descriptor.cursor, kMaxUpdateEntries);
        for (std::size_t i = 0; i < served; ++i) {
            const auto& entry = entries[descriptor.cursor + i];
            record.entries[i].transformChannel = entry.transformChannel;
            record.entries[i].channel = entry.channel;
            WriteText(record.entries[i].names, entry.names);
        }
        descriptor.cursor += served;
    }
    // A short part ends the list: nothing is pending, so the descriptor must stop being readable.
    if (served < kMaxUpdateEntries) {
        // Without a pending list the next request serves zero entries, until Notify supplies a new
        // one.
        descriptor.updates.reset();
        descriptor.cursor = 0;
        ClearReadiness(fd);
    }
    // An overriding count changes only the number reported; the cursor has moved by the entries
    // really served.
    record.count = state.updateCount.value_or(static_cast<std::int32_t>(served));
    std::memcpy(argument, &record, sizeof record);
    return {};
}

// Applies the rules in a fixed order: known descriptor, known code, opening and closing order,
// injected failure, then the record pointer. Only a request that passes them all reads or writes
// the caller's record.
Served Serve(State& state, int fd, unsigned long code, void* argument)
{
    const auto found = state.descriptors.find(fd);
    if (found == state.descriptors.end()) {
        // A descriptor the state does not hold, for example one opened before a Reset, is left to
        // libc.
        return PassThrough();
    }
    const auto request = RequestOf(code);
    const auto prefix = "descriptor " + std::to_string(fd) + ": ";
    if (!request) {
        if (!IsDriverType(code)) {
            // Generic requests of other types, such as 'T' for terminal and file settings, are no
            // concern of the camera driver.
            return PassThrough();
        }
        Fault(state, prefix + "unknown request code " + Hex(code));
        return Refuse(ENOTTY);
    }
    // Counted before the checks below, so refused requests count too, while unknown codes do not.
    ++state.requestCounts[IndexOf(*request)];
    auto& descriptor = found->second;
    const auto name = std::string(kRequests[IndexOf(*request)].name);
    if (descriptor.closing) {
        Fault(state, prefix + name + " after the closing request");
        return Refuse(EINVAL);
    }
    if (*request == CameraRequest::Open && descriptor.opened) {
        Fault(state, prefix + "second opening request");
        return Refuse(EINVAL);
    }
    if (*request != CameraRequest::Open && !descriptor.opened) {
        Fault(state, prefix + name + " before the opening request");
        return Refuse(EINVAL);
    }
    // A caller whose closing request fails has still issued it.
    if (*request == CameraRequest::Close) {
        descriptor.closing = true;
    }
    // Comes after the order rules, so a request out of order does not use up an injected failure.
    // A failed opening request leaves `opened` false, and the caller may try again.
    if (const int error = state.requestFailures[IndexOf(*request)].Take()) {
        return Refuse(error);
    }
    const bool hasRecord = *request != CameraRequest::Open && *request != CameraRequest::Close;
    // Only null is detected. Any other pointer must lead to memory of the full record size, as the
    // copies below rely on it.
    if (hasRecord && argument == nullptr) {
        return Refuse(EFAULT);
    }
    switch (*request) {
    case CameraRequest::Open: {
        descriptor.opened = true;
        Served served;
        // The flag is tested and set under the lock, so of several threads opening at once just
        // one receives the hook. It is only copied here; CameraIoctl runs it after unlocking.
        if (!state.openRequestSeen) {
            state.openRequestSeen = true;
            served.hook = state.firstOpenHook;
        }
        return served;
    }
    case CameraRequest::Close:
        return {};
    case CameraRequest::Register:
    case CameraRequest::UpdatedTransform:
    case CameraRequest::Unregister:
        return ServeTransform(state, fd, *request, argument);
    case CameraRequest::Steps:
        return ServeSteps(state, argument);
    case CameraRequest::UpdateList:
        return ServeUpdates(state, fd, descriptor, argument);
    case CameraRequest::AreaConfig:
        std::memcpy(argument, state.areaConfig.data(), state.areaConfig.size());
        return {};
    case CameraRequest::StitchConfig:
        std::memcpy(argument, state.stitchConfig.data(), state.stitchConfig.size());
        return {};
    // RequestOf does not return this value; the case completes the switch over the enum.
    case CameraRequest::Count:
        break;
    }
    return Refuse(ENOTTY);
}

// Runs a control function under the driver's lock.
template <typename Function>
auto Locked(Function&& function)
{
    auto& state = Driver();
    std::lock_guard lock(state.mutex);
    // The mutex is not recursive, so the function must not call anything that enters Locked again.
    // The plain `auto` return type drops references, so a returned member is copied before the
    // lock is released.
    return function(state);
}

// Rejects values outside the table, Count among them, before they can index the array.
Injection& RequestFailure(State& state, CameraRequest request)
{
    if (IndexOf(request) >= state.requestFailures.size()) {
        throw std::invalid_argument("not a camera driver request");
    }
    return state.requestFailures[IndexOf(request)];
}

} // namespace

// --- control interface --------------------------------------------------------------------------

void CameraDriver::Reset()
{
    // The open eventfds are not closed, since their numbers still belong to the callers; they are
    // merely no longer recognised as camera descriptors.
    Locked([](State& state) {
        for (const auto& [fd, descriptor] : state.descriptors) {
            g_descriptors.Erase(fd);
        }
        state.descriptors.clear();
        state.registrations.clear();
        state.mappings.clear();
        g_liveMappings.store(0, std::memory_order_release);
        state.steps.clear();
        state.stepCount.reset();
        state.transforms.clear();
        state.updateCount.reset();
        state.areaConfig.fill(std::byte{0});
        state.stitchConfig.fill(std::byte{0});
        // Mappings made from the old buffer keep its pages.
        if (state.memfd >= 0) {
            Detail::Libc::Close(state.memfd);
        }
        state.memfd = -1;
        state.end = 0;
        state.fileSize = 0;
        state.requestFailures.fill(Injection{});
        state.mmapFailures = Injection{};
        state.openFailures = Injection{};
        state.requestCounts.fill(0);
        state.faults.clear();
        state.openRequestSeen = false;
    });
}

void CameraDriver::SetSteps(const std::vector<Step>& steps)
{
    Locked([&](State& state) { state.steps = steps; });
}

void CameraDriver::SetStepCount(std::optional<std::int32_t> count)
{
    Locked([&](State& state) { state.stepCount = count; });
}

// An explicit size changes only what is reported, not how much is stored. Replacing a transform
// gives it a new region, while registrations, which refer to the key, carry over to the
// replacement.
void CameraDriver::AddTransform(
    const TransformKey& key, TransformType type, const std::vector<std::byte>& bytes, std::optional<std::uint32_t> size)
{
    if (!size && bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("transform data exceeds the driver's 32-bit sizes");
    }
    Locked([&](State& state) {
        Transform transform{key, type, size.value_or(static_cast<std::uint32_t>(bytes.size()))};
        // Placed before the list is touched, so a failed allocation leaves an existing transform
        // with this key unchanged.
        Place(state, transform, bytes);
        if (auto* existing = Find(state, key)) {
            *existing = std::move(transform);
        } else {
            state.transforms.push_back(std::move(transform));
        }
    });
}

// Registrations of the key stay and can still be unregistered; other requests for it get ENOENT,
// and mapping it is refused. An unknown key is no error.
void CameraDriver::RemoveTransform(const TransformKey& key)
{
    Locked([&](State& state) {
        std::erase_if(state.transforms, [&](const Transform& t) { return t.key == key; });
    });
}

void CameraDriver::SetTransformType(const TransformKey& key, TransformType type)
{
    Locked([&](State& state) { Get(state, key).type = type; });
}

// Changes the reported number alone. The bytes and their region stay, so the size can be made too
// small or too large for the data.
void CameraDriver::SetTransformSize(const TransformKey& key, std::uint32_t size)
{
    Locked([&](State& state) { Get(state, key).size = size; });
}

void CameraDriver::SetTransformBytes(const TransformKey& key, const std::vector<std::byte>& bytes)
{
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("transform data exceeds the driver's 32-bit sizes");
    }
    Locked([&](State& state) {
        auto& transform = Get(state, key);
        // Data that fits is rewritten in place, where existing shared mappings see it; larger data
        // moves to a new offset. With 4096-byte pages, a transform of 100 bytes takes 4000 bytes
        // in place, but 5000 force a move.
        if (bytes.size() <= transform.capacity) {
            WriteRegion(state, transform, bytes);
        } else {
            Place(state, transform, bytes);
        }
        transform.size = static_cast<std::uint32_t>(bytes.size());
    });
}

// Callers learn the new offset through an updated transform request. Earlier mappings still show
// the old region, but a new mmap at the old offset is refused.
std::int32_t CameraDriver::MoveTransform(const TransformKey& key)
{
    return Locked([&](State& state) {
        auto& transform = Get(state, key);
        // Has to happen before the offset is replaced. It copies the full capacity, not the
        // reported size, which may have been set to something else.
        const auto bytes = ReadBuffer(state, transform.offset, transform.capacity);
        transform.offset = Allocate(state, transform.capacity);
        WriteRegion(state, transform, bytes);
        return transform.offset;
    });
}

std::optional<TransformState> CameraDriver::GetTransform(const TransformKey& key)
{
    return Locked([&](State& state) -> std::optional<TransformState> {
        const auto* transform = Find(state, key);
        if (transform == nullptr) {
            return std::nullopt;
        }
        // The number of bytes follows the reported size, so a size beyond the data yields more
        // than was stored.
        return TransformState{
            transform->type, transform->size, transform->offset, ReadBuffer(state, transform->offset, transform->size)};
    });
}

// Reaches every open descriptor, even one without registrations or an opening request. Entries of
// an earlier notification that were not fetched yet are replaced, and reading starts again at the
// first entry.
void CameraDriver::Notify(const std::vector<UpdateEntry>& entries)
{
    Locked([&](State& state) {
        for (auto& [fd, descriptor] : state.descriptors) {
            descriptor.updates = entries;
            descriptor.cursor = 0;
            const std::uint64_t one = 1;
            // Adds one to the eventfd counter, which makes the descriptor readable until
            // ServeUpdates reaches the end of the list.
            if (write(fd, &one, sizeof one) != sizeof one) {
                ThrowSystemError("write to the camera descriptor");
            }
        }
    });
}

void CameraDriver::SetUpdateCount(std::optional<std::int32_t> count)
{
    Locked([&](State& state) { state.updateCount = count; });
}

void CameraDriver::SetAreaConfig(const std::array<std::byte, 224>& record)
{
    Locked([&](State& state) { state.areaConfig = record; });
}

void CameraDriver::SetStitchConfig(const std::array<std::byte, 136>& record)
{
    Locked([&](State& state) { state.stitchConfig = record; });
}

// Patches two fields inside the record and keeps the rest; a later SetAreaConfig overwrites them
// along with everything else.
void CameraDriver::SetCaptureSize(std::int32_t width, std::int32_t height)
{
    Locked([&](State& state) {
        Store(state.areaConfig, 20, width);
        Store(state.areaConfig, 24, height);
    });
}

void CameraDriver::SetStitchedHeight(std::uint32_t height)
{
    Locked([&](State& state) { Store(state.areaConfig, 148, height); });
}

void CameraDriver::SetOutputSize(std::int32_t width, std::int32_t height)
{
    Locked([&](State& state) {
        Store(state.areaConfig, 188, width);
        Store(state.areaConfig, 192, height);
    });
}

void CameraDriver::SetStitchedSensors(const std::vector<std::array<std::uint32_t, 2>>& sizes)
{
    Locked([&](State& state) {
        // The count may exceed the four entries the record has room for.
        Store(state.stitchConfig, 0, static_cast<std::uint32_t>(sizes.size()));
        // Entries lie 20 bytes apart from offset 8, so the fourth pair is at 68 and 72. Entries
        // beyond the given sizes keep their earlier values.
        for (std::size_t i = 0; i < std::min<std::size_t>(sizes.size(), 4); ++i) {
            Store(state.stitchConfig, 8 + 20 * i, sizes[i][0]);
            Store(state.stitchConfig, 12 + 20 * i, sizes[i][1]);
        }
    });
}

void CameraDriver::SetStitchedOutputWidths(const std::array<std::uint32_t, 4>& widths)
{
    Locked([&](State& state) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            // The widths land at 88, 100, 112 and 124, behind the sensor entries and within the
            // 136 bytes.
            Store(state.stitchConfig, 88 + 12 * i, widths[i]);
        }
    });
}

// Replaces failures still pending for this request instead of adding to them. Error 0 cancels
// them, but a permanent error from FailRequestAlways stays in force.
void CameraDriver::FailRequest(CameraRequest request, int error, unsigned count)
{
    Locked([&](State& state) {
        auto& failure = RequestFailure(state, request);
        failure.error = error;
        failure.count = error != 0 ? count : 0;
    });
}

// Error 0 ends the permanent failure; a count left from FailRequest then applies again.
void CameraDriver::FailRequestAlways(CameraRequest request, int error)
{
    Locked([&](State& state) { RequestFailure(state, request).always = error; });
}

void CameraDriver::FailMmap(int error, unsigned count)
{
    Locked([&](State& state) { state.mmapFailures = Injection{error, error != 0 ? count : 0}; });
}

void CameraDriver::FailOpen(int error, unsigned count)
{
    Locked([&](State& state) { state.openFailures = Injection{error, error != 0 ? count : 0}; });
}

unsigned CameraDriver::OpenDescriptors()
{
    return Locked([](State& state) { return static_cast<unsigned>(state.descriptors.size()); });
}

unsigned CameraDriver::OpenRegistrations()
{
    return Locked([](State& state) { return static_cast<unsigned>(state.registrations.size()); });
}

unsigned CameraDriver::LiveMappings()
{
    return Locked([](State& state) { return static_cast<unsigned>(state.mappings.size()); });
}

unsigned CameraDriver::RequestCount(CameraRequest request)
{
    return Locked([&](State& state) {
        // A value outside the table gives 0 here, where the failure functions throw.
        return IndexOf(request) < state.requestCounts.size() ? state.requestCounts[IndexOf(request)] : 0U;
    });
}

// Lists the keys across all descriptors in the order of registering, with repeated registrations
// repeated.
std::vector<TransformKey> CameraDriver::Registrations()
{
    return Locked([](State& state) {
        std::vector<TransformKey> keys;
        keys.reserve(state.registrations.size());
        for (const auto& registration : state.registrations) {
            keys.push_back(registration.key);
        }
        return keys;
    });
}

std::vector<std::string> CameraDriver::Faults()
{
    return Locked([](State& state) { return state.faults; });
}

// --- hooks and served calls ----------------------------------------------------------------------

void Detail::SetFirstOpenRequestHook(std::function<void()> hook)
{
    // Clearing the flag lets a hook set late still run, at the next opening request that succeeds.
    Locked([&](State& state) {
        state.firstOpenHook = std::move(hook);
        state.openRequestSeen = false;
    });
}

// Compares the text exactly; another spelling of the same path, for example with a doubled slash,
// does not match.
bool Detail::IsCameraPath(const char* path) noexcept
{
    return path != nullptr && std::strcmp(path, kCameraPath) == 0;
}

bool Detail::IsCameraDescriptor(int fd) noexcept
{
    return g_descriptors.Contains(fd);
}

bool Detail::HasCameraMappings() noexcept
{
    // The acquire load pairs with the release stores made after each change to the mappings.
    return g_liveMappings.load(std::memory_order_acquire) != 0;
}

int Detail::CameraOpen(int flags) noexcept
{
    int error = 0;
    int fd = -1;
    try {
        Locked([&](State& state) {
            // Taken before the eventfd is created, so an injected failure leaves no descriptor to
            // clean up.
            if ((error = state.openFailures.Take()) != 0) {
                return;
            }
            // Non-blocking, since asynchronous waits read readiness from it.
            fd = OpenMarkedEventfd(g_descriptors, EFD_NONBLOCK | ((flags & O_CLOEXEC) != 0 ? EFD_CLOEXEC : 0), error);
            if (fd >= 0) {
                // The kernel reuses descriptor numbers, so anything recorded under this number is
                // replaced by a fresh state.
                state.descriptors.insert_or_assign(fd, Descriptor{});
            }
        });
    } catch (...) {
        // Reached with a valid fd when recording it failed: the mark is removed before the close,
        // so the number cannot be reused while still marked.
        if (fd >= 0) {
            g_descriptors.Erase(fd);
            Libc::Close(fd);
        }
        fd = -1;
        error = ENOMEM;
    }
    if (fd < 0) {
        // Set last, since the calls made on the way may change errno themselves.
        errno = error;
    }
    return fd;
}

int Detail::CameraIoctl(int fd, unsigned long request, void* argument) noexcept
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
    // Runs with the lock released, because a hook that uses the control functions has to take it
    // itself.
    if (served.hook) {
        try {
            served.hook();
        } catch (...) {
            // The caller's request was served; a failing player must not undo that.
        }
    }
    if (served.result < 0) {
        errno = served.error;
    }
    return served.result;
}

void* Detail::CameraMmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    bool passThrough = false;
    int error = 0;
    void* mapped = MAP_FAILED;
    try {
        Locked([&](State& state) {
            if (!state.descriptors.contains(fd)) {
                passThrough = true;
                return;
            }
            // Compares with the current offset of each transform registered on this very
            // descriptor, so an offset reported before a move no longer matches.
            const bool known = std::any_of(state.registrations.begin(), state.registrations.end(),
                [&](const Registration& registration) {
                    if (registration.fd != fd) {
                        return false;
                    }
                    const auto* transform = Find(state, registration.key);
                    return transform != nullptr && transform->offset == offset;
                });
            if (!known) {
                Fault(state, "descriptor " + std::to_string(fd) + ": mmap at offset " + std::to_string(offset) +
                        ", which is no mapping offset of a transform it registered");
                error = EINVAL;
                return;
            }
            if ((error = state.mmapFailures.Take()) != 0) {
                return;
            }
            // A reported size beyond the data still maps readable (zero) bytes, not a SIGBUS.
            if (length <= std::numeric_limits<std::size_t>::max() - static_cast<std::size_t>(offset)) {
                // With 4096-byte pages, offset 4096 and length 5000 end at 9096, so the file grows
                // to at least 12288. If the sum would overflow, growing is skipped and libc judges
                // the request.
                Grow(state, RoundToPages(static_cast<std::size_t>(offset) + length));
            }
            // Maps the memfd instead of the caller's descriptor, which is an eventfd and has no
            // contents to map.
            mapped = Libc::Mmap(address, length, protection, flags, state.memfd, offset);
            if (mapped == MAP_FAILED) {
                error = errno;
                return;
            }
            state.mappings[reinterpret_cast<std::uintptr_t>(mapped)] = length;
            g_liveMappings.store(static_cast<unsigned>(state.mappings.size()), std::memory_order_release);
        });
    } catch (...) {
        error = ENOMEM;
    }
    if (passThrough) {
        return Libc::Mmap(address, length, protection, flags, fd, offset);
    }
    if (mapped == MAP_FAILED) {
        errno = error;
    }
    return mapped;
}

// An empty result means that no device mapping starts at this address, and nothing was unmapped
// here.
std::optional<int> Detail::CameraMunmap(void* address, std::size_t length) noexcept
{
    std::optional<int> result;
    int error = 0;
    try {
        Locked([&](State& state) {
            const auto found = state.mappings.find(reinterpret_cast<std::uintptr_t>(address));
            if (found == state.mappings.end()) {
                return;
            }
            // Only the exact length given to mmap is accepted: a mapping made with 5000 must be
            // released with 5000, not with the rounded 8192. On a mismatch the mapping stays in
            // place and on record.
            if (found->second != length) {
                Fault(state, "munmap of a device mapping of " + std::to_string(found->second) + " bytes with length " +
                        std::to_string(length));
                result = -1;
                error = EINVAL;
                return;
            }
            // Unmapped with the lock held, so no CameraMmap can receive the freed address and
            // record it before the old entry is erased.
            result = Libc::Munmap(address, length);
            if (*result != 0) {
                error = errno;
                return;
            }
            state.mappings.erase(found);
            g_liveMappings.store(static_cast<unsigned>(state.mappings.size()), std::memory_order_release);
        });
    } catch (...) {
        result = -1;
        error = ENOMEM;
    }
    if (result && *result != 0) {
        errno = error;
    }
    return result;
}

int Detail::CameraClose(int fd) noexcept
{
    try {
        Locked([&](State& state) {
            const auto found = state.descriptors.find(fd);
            if (found == state.descriptors.end()) {
                return;
            }
            const auto prefix = "descriptor " + std::to_string(fd) + " ";
            // A descriptor that never had a successful opening request may be closed without a
            // closing request.
            if (found->second.opened && !found->second.closing) {
                Fault(state, prefix + "closed without the closing request");
            }
            // Drops what the caller left registered and reports it as one fault with the number.
            // Mappings stay recorded, since on Linux they outlive the descriptor.
            const auto held = std::erase_if(state.registrations, [&](const Registration& r) { return r.fd == fd; });
            if (held > 0) {
                Fault(state, prefix + "closed with " + std::to_string(held) + " registrations");
            }
            state.descriptors.erase(found);
            g_descriptors.Erase(fd);
        });
    } catch (...) {
        // The descriptor is released all the same; only the bookkeeping is lost.
        g_descriptors.Erase(fd);
    }
    // Comes after the bookkeeping: once the number is free, another thread's open may receive it,
    // and erasing afterwards would remove that new descriptor's state.
    return Libc::Close(fd);
}

} // namespace SimDriver
