#pragma once

// Control interface of the simulated camera driver behind /dev/cam0. Tests script the device
// through it; the plugin only ever reaches the device through libc (open, ioctl, mmap, ...),
// which this library interposes. Every function is safe to call from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SimDriver {

inline constexpr const char* kCameraPath = "/dev/cam0";

// The driver's transform data kinds, as it reports them in a registration's type field.
enum class TransformType : std::uint32_t { Matrix = 0, Table = 1, Multiview = 2, NoTransform = 3, Last = 4 };

// The camera driver's requests, for error injection and request counters.
enum class CameraRequest {
    Open,             // 0x3900
    Close,            // 0x3901
    Register,         // 0xC0543902
    Steps,            // 0xC7843903
    UpdateList,       // 0xC5A43904
    UpdatedTransform, // 0xC0543905
    Unregister,       // 0xC0483906
    AreaConfig,       // 0x80E02C0D
    StitchConfig,     // 0x80882C21
    Count
};

// A transform of the driver, by what a caller names it with.
struct TransformKey {
    std::int32_t channel = 0;
    std::string stepName;
    std::int32_t transformChannel = 0;

    friend bool operator==(const TransformKey&, const TransformKey&) = default;
};

// One pipeline step. Texts longer than 63 bytes fill the 64-byte field without a NUL
// (64 bytes at most are written), so tests can give the driver's worst case.
struct Step {
    std::string name;
    std::string source;
    std::string destination;
};

// One entry of an update list: node names joined by ", ".
struct UpdateEntry {
    std::uint32_t transformChannel = 0;
    std::uint32_t channel = 0;
    std::string names;
};

// The current driver state of one registrable transform.
struct TransformState {
    TransformType type = TransformType::Matrix;
    std::uint32_t size = 0;         // reported size, in bytes
    std::int32_t offset = 0;        // reported mapping offset (page aligned)
    std::vector<std::byte> bytes;   // current contents of the mapped buffer (size bytes)
};

class CameraDriver {
public:
    // Back to an empty device: no steps, transforms, updates or injected errors; the
    // configuration records zeroed; counters and faults cleared. Descriptors and mappings
    // that are still open stay valid but are forgotten.
    static void Reset();

    // --- pipeline ---------------------------------------------------------------------
    // The steps request reports these, in order. With more than 10 steps the count field
    // says so while only the first 10 fit in the record.
    static void SetSteps(const std::vector<Step>& steps);
    // Overrides the count field of the steps record (a negative or oversized count).
    static void SetStepCount(std::optional<std::int32_t> count);

    // --- transforms -------------------------------------------------------------------
    // Adds or replaces a registrable transform: its data goes into a fresh page-aligned
    // region of the mappable buffer; the reported size is the data's length unless given.
    static void AddTransform(const TransformKey& key, TransformType type, const std::vector<std::byte>& bytes,
        std::optional<std::uint32_t> size = std::nullopt);
    static void RemoveTransform(const TransformKey& key);
    // What a driver update does. Bytes are written in place when they fit the region, else
    // the data moves to a new region (a new offset); SetSize changes only the reported size.
    static void SetTransformType(const TransformKey& key, TransformType type);
    static void SetTransformSize(const TransformKey& key, std::uint32_t size);
    static void SetTransformBytes(const TransformKey& key, const std::vector<std::byte>& bytes);
    // Moves the data to a new region; returns the new offset. Old mappings keep the old bytes.
    static std::int32_t MoveTransform(const TransformKey& key);
    static std::optional<TransformState> GetTransform(const TransformKey& key);

    // --- updates ----------------------------------------------------------------------
    // Hands the update list to every open descriptor and makes them readable. The list is
    // served 20 entries per request; the part with fewer than 20 entries (possibly none)
    // ends it and the descriptor is no longer readable.
    static void Notify(const std::vector<UpdateEntry>& entries);
    // Overrides the count field of every update part served from now on (a bad count).
    static void SetUpdateCount(std::optional<std::int32_t> count);

    // --- configuration records ----------------------------------------------------------
    static void SetAreaConfig(const std::array<std::byte, 224>& record);
    static void SetStitchConfig(const std::array<std::byte, 136>& record);
    // The fields the plugin reads, written into the current records.
    static void SetCaptureSize(std::int32_t width, std::int32_t height);       // area_config 20, 24
    static void SetStitchedHeight(std::uint32_t height);                        // area_config 148
    static void SetOutputSize(std::int32_t width, std::int32_t height);         // area_config 188, 192
    static void SetStitchedSensors(const std::vector<std::array<std::uint32_t, 2>>& sizes); // stitch_config 0, 8+20i
    static void SetStitchedOutputWidths(const std::array<std::uint32_t, 4>& widths);       // stitch_config 88+12i

    // --- injected errors ----------------------------------------------------------------
    // The next `count` calls of the request fail with `error` (EBUSY, ENOENT, EIO, ...).
    static void FailRequest(CameraRequest request, int error, unsigned count = 1);
    // Every call of the request fails with `error` until cleared with error 0.
    static void FailRequestAlways(CameraRequest request, int error);
    // The next `count` mmap calls on the device fail with `error`.
    static void FailMmap(int error, unsigned count = 1);
    // The next `count` opens of /dev/cam0 fail with `error`.
    static void FailOpen(int error, unsigned count = 1);

    // --- what the callers did ---------------------------------------------------------------
    static unsigned OpenDescriptors();    // opened and not yet closed
    static unsigned OpenRegistrations();  // registered and not yet unregistered, all descriptors
    static unsigned LiveMappings();       // mapped and not yet unmapped
    static unsigned RequestCount(CameraRequest request); // served or refused, since Reset
    // Registrations held right now, in the order they were made.
    static std::vector<TransformKey> Registrations();
    // Broken driver rules, one text each: a munmap whose length differs from the mapping, a
    // descriptor closed without the closing request, a request before the opening request,
    // an unregistration of something not registered, an unknown request code, ...
    static std::vector<std::string> Faults();
};

} // namespace SimDriver
