#pragma once

// Control interface of the simulated data-cache driver behind /dev/datacache<N> (N in plain
// decimal: /dev/datacache0, /dev/datacache1, ...). Each node holds named caches of fixed-size
// records. Every open of a node gives a descriptor of its own (an eventfd): it becomes readable
// when a cache it has registered gets a new record, and a read-last request on it clears that.
// The plugin reaches the driver only through libc (open, ioctl, close), which this library
// interposes. Every function is safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SimDriver {

inline constexpr const char* kDataCachePathPrefix = "/dev/datacache";

// The data-cache driver's requests, for error injection and request counters.
enum class DataCacheRequest {
    Register,   // 0x801C2B00, 28-byte record: name (20 bytes, NUL-terminated), 1, 0; returns the id
    Unregister, // 0x80042B01, 4-byte record: the id
    ReadLast,   // 0x80202B03, 32-byte record: id, 1, destination address, two result fields
    Count
};

// The record sizes of the caches the built-in corrections use ("rotation", "eis", "bdc",
// "affine_transform"); none for any other name.
std::optional<std::size_t> KnownRecordSize(const std::string& cacheName);

class DataCacheDriver {
public:
    // Back to no nodes: caches, records, injected errors, counters and faults gone. Descriptors
    // that are still open stay valid but are forgotten (their requests then fail with EBADF).
    static void Reset();

    // --- nodes and caches ---------------------------------------------------------------
    // Creates /dev/datacache<node> (opening a node that does not exist fails with ENOENT).
    static void AddNode(std::uint32_t node);
    // Adds an empty cache to a node (created when missing). The record size defaults to the
    // known size of the name; an unknown name without a size throws std::invalid_argument.
    static void AddCache(std::uint32_t node, const std::string& name, std::optional<std::size_t> recordSize = std::nullopt);
    // The node with the four known caches, all empty.
    static void AddStandardCaches(std::uint32_t node);
    // Makes `record` the cache's newest record (its size must be the cache's record size, else
    // std::invalid_argument) and makes every descriptor that holds a registration of the cache
    // readable.
    static void PushRecord(std::uint32_t node, const std::string& name, const std::vector<std::byte>& record);
    // Typed convenience: the record's bytes.
    template <typename TRecord>
    static void PushRecord(std::uint32_t node, const std::string& name, const TRecord& record)
    {
        const auto* bytes = reinterpret_cast<const std::byte*>(&record);
        PushRecord(node, name, std::vector<std::byte>(bytes, bytes + sizeof(TRecord)));
    }
    // The next `registrations` register requests for the cache are refused with ENOENT, as for
    // a name the node does not hold.
    static void SetMissing(std::uint32_t node, const std::string& name, unsigned registrations);

    // --- injected errors ----------------------------------------------------------------
    // The next `count` calls of the request (on any node) fail with `error`.
    static void FailRequest(DataCacheRequest request, int error, unsigned count = 1);
    // The next `count` opens of a data-cache node fail with `error`.
    static void FailOpen(int error, unsigned count = 1);

    // --- what the callers did -----------------------------------------------------------
    static unsigned OpenDescriptors();                      // opened and not yet closed, all nodes
    static unsigned OpenRegistrations();                    // registered and not yet unregistered
    static unsigned RequestCount(DataCacheRequest request); // served or refused, since Reset
    // Register requests for one cache name (served or refused), since Reset.
    static unsigned RegistrationAttempts(std::uint32_t node, const std::string& name);
    // Broken driver rules, one text each: an unknown request code, a request with an id the
    // descriptor does not hold, a descriptor closed while it holds registrations, ...
    static std::vector<std::string> Faults();
};

} // namespace SimDriver
