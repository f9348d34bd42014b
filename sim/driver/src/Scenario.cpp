/*
 * Turns a JSON scenario into the state of the simulated device and plays its timed updates. The
 * text is first parsed into plain plan structs, with every error naming the JSON path at fault,
 * and only a complete plan is applied to the camera, video-channel and data-cache drivers. Timed
 * updates run on one background thread, which starts when the driver reports its first opening
 * request. `Load`, `PlayUpdate` and `Stop` exclude each other through `LoadMutex`, while the
 * player's own state has a separate mutex that must not be held when a driver is called. A
 * generation number makes players and hooks of a replaced scenario stop by themselves.
 */
#include "SimDriver/Scenario.hpp"
#include "SimCommon/JsonText.hpp"

#include "Hooks.hpp"
#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/DataCacheDriver.hpp"
#include "SimDriver/TransformData.hpp"
#include "SimDriver/VideoChannels.hpp"

#include "datacache_api.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace SimDriver {

namespace {

namespace json = boost::json;

// ----------------------------------------------------------------------------------------
// Reading JSON values together with the path that error texts name them by.

[[noreturn]] void Throw(const std::string& source, const std::string& path, const std::string& what)
{
    throw ScenarioError(source + ": " + (path.empty() ? std::string("(top level)") : path) + ": " + what);
}

class Fields;

// A view of one JSON value with the path that leads to it, such as `camera.transforms[2].size`. It
// points to the value and to the source name without owning them, so both must outlive it. The
// accessors either return a checked value or throw a `ScenarioError` that carries source and path.
class Node {
public:
    Node(const json::value& value, std::string path, const std::string& source)
        : m_Value(&value), m_Path(std::move(path)), m_Source(&source)
    {
    }

    [[noreturn]] void Fail(const std::string& what) const { Throw(*m_Source, m_Path, what); }

    std::string ChildPath(std::string_view key) const
    {
        // The top level has an empty path, so its keys get no leading dot: `camera`, then
        // `camera.steps`.
        return m_Path.empty() ? std::string(key) : m_Path + "." + std::string(key);
    }

    const std::string& Source() const { return *m_Source; }

    // Rejects keys that are not listed, so a misspelt key never goes unnoticed.
    Fields Object(std::initializer_list<std::string_view> keys) const;
    Fields Object(std::span<const std::string_view> keys) const;

    // The size limit is tested before any element is wrapped, so an oversized list is refused
    // without building its nodes. Elements are named by index from 0, as in `tables[0]`.
    std::vector<Node> Array(std::size_t maxSize = std::numeric_limits<std::size_t>::max()) const
    {
        const auto* array = m_Value->if_array();
        if (array == nullptr) {
            Fail("must be an array");
        }
        if (array->size() > maxSize) {
            Fail("must have at most " + std::to_string(maxSize) + " elements");
        }
        std::vector<Node> items;
        items.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            items.emplace_back((*array)[i], m_Path + "[" + std::to_string(i) + "]", *m_Source);
        }
        return items;
    }

    // An array of exactly `size` elements, `shape` saying what it should look like.
    std::vector<Node> Tuple(std::size_t size, const std::string& shape) const
    {
        const auto* array = m_Value->if_array();
        if (array == nullptr || array->size() != size) {
            Fail("must be " + shape);
        }
        // The size is known to match here, so callers may index the result up to `size - 1`
        // without further checks.
        return Array();
    }

    // The parser holds an integer as signed or unsigned 64-bit, so both forms are tried.
    // `std::cmp_*` compares by mathematical value: -1 against an unsigned minimum of 0 is refused,
    // where a plain comparison could convert it to a huge number and accept it. A value written as
    // `4.0` is a double and is refused as well.
    template <class T>
    T Integer(T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max()) const
    {
        if (const auto* value = m_Value->if_int64(); value != nullptr && std::cmp_greater_equal(*value, min)
            && std::cmp_less_equal(*value, max)) {
            return static_cast<T>(*value);
        }
        if (const auto* value = m_Value->if_uint64(); value != nullptr && std::cmp_greater_equal(*value, min)
            && std::cmp_less_equal(*value, max)) {
            return static_cast<T>(*value);
        }
        Fail("must be an integer in " + std::to_string(min) + ".." + std::to_string(max));
    }

    // Accepts all three number forms, so `1` and `1.0` mean the same. Integers beyond 2^53 may be
    // rounded by the conversion to double.
    double Number() const
    {
        double value = 0;
        if (const auto* i = m_Value->if_int64()) {
            value = static_cast<double>(*i);
        } else if (const auto* u = m_Value->if_uint64()) {
            value = static_cast<double>(*u);
        } else if (const auto* d = m_Value->if_double()) {
            value = *d;
        } else {
            Fail("must be a number");
        }
        // The parser turns out-of-range literals such as 1e999 into infinities.
        if (!std::isfinite(value)) {
            Fail("must be a finite number");
        }
        return value;
    }

    std::string String() const
    {
        const auto* text = m_Value->if_string();
        if (text == nullptr) {
            Fail("must be a string");
        }
        // Built from pointer and length, so a NUL written as an escape in the JSON stays part of
        // the string. `ParseCache` relies on this to detect one.
        return std::string(text->data(), text->size());
    }

    bool Bool() const
    {
        const auto* value = m_Value->if_bool();
        if (value == nullptr) {
            Fail("must be true or false");
        }
        return *value;
    }

private:
    const json::value* m_Value;
    std::string m_Path;
    const std::string* m_Source;
};

// A JSON object whose keys have already been checked by `Node::Object`. `Find` treats an absent
// key as a normal case and `Get` as an error; the nodes they return carry the extended path.
class Fields {
public:
    Fields(Node self, const json::object& object) : m_Self(std::move(self)), m_Object(&object) {}

    const Node& Self() const { return m_Self; }

    std::optional<Node> Find(std::string_view key) const
    {
        const auto it = m_Object->find(key);
        if (it == m_Object->end()) {
            return std::nullopt;
        }
        return Node(it->value(), m_Self.ChildPath(key), m_Self.Source());
    }

    Node Get(std::string_view key) const
    {
        if (auto node = Find(key)) {
            return *node;
        }
        Missing(key, "missing");
    }

    [[noreturn]] void Missing(std::string_view key, const std::string& what) const
    {
        Throw(m_Self.Source(), m_Self.ChildPath(key), what);
    }

    template <class T>
    T IntegerOr(std::string_view key, T fallback) const
    {
        const auto node = Find(key);
        // The fallback covers only an absent key. A key that is present with a wrong type, `null`
        // included, still fails in `Integer`.
        return node ? node->Integer<T>() : fallback;
    }

private:
    Node m_Self;
    const json::object* m_Object;
};

Fields Node::Object(std::initializer_list<std::string_view> keys) const
{
    return Object(std::span<const std::string_view>(keys.begin(), keys.size()));
}

Fields Node::Object(std::span<const std::string_view> keys) const
{
    const auto* object = m_Value->if_object();
    if (object == nullptr) {
        Fail("must be an object");
    }
    for (const auto& member : *object) {
        const std::string_view key(member.key().data(), member.key().size());
        // The search is linear, as the key lists are short. The error names the path of the
        // unknown key itself and not that of the object around it.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            Throw(*m_Source, ChildPath(key), "unknown key");
        }
    }
    return Fields(*this, *object);
}

json::value ParseJson(const std::string& text, const std::string& source)
{
    json::value value;
    if (const auto error = SimCommon::ParseJsonText(text, value)) {
        throw ScenarioError(source + ": " + *error);
    }
    return value;
}

// ----------------------------------------------------------------------------------------
// What a scenario asks for, checked completely before the device is touched.

struct TransformPlan {
    // `size` is handed to the driver separately from `bytes`, so a scenario can state a size that
    // differs from the data it gives. When none is given, the empty optional is passed on.
    TransformKey key;
    TransformType type = TransformType::Matrix;
    std::vector<std::byte> bytes;
    std::optional<std::uint32_t> size;
};

// Each optional that is empty leaves that property of the transform as it is. `ApplyUpdate` fixes
// the order in which the others take effect.
struct ChangePlan {
    TransformKey key;
    std::optional<std::vector<std::byte>> bytes;
    std::optional<TransformType> type;
    std::optional<std::uint32_t> size;
    bool move = false;
};

// A record pushed to a cache of `data_caches`, of that cache's record size.
struct RecordPlan {
    std::uint32_t node = 0;
    std::string name;
    std::vector<std::byte> bytes;
};

struct UpdatePlan {
    std::optional<std::chrono::milliseconds> after; // from the first opening request; none: on request only
    std::vector<ChangePlan> changes;
    std::vector<RecordPlan> records;
    std::optional<std::vector<UpdateEntry>> notify; // an empty list is still handed out
};

struct AreaPlan {
    std::int32_t captureWidth = 0;
    std::int32_t captureHeight = 0;
    std::uint32_t stitchedHeight = 0;
    std::int32_t outputWidth = 0;
    std::int32_t outputHeight = 0;
};

struct StitchPlan {
    std::optional<std::vector<std::array<std::uint32_t, 2>>> sensors;
    std::optional<std::array<std::uint32_t, 4>> outputWidths;
};

struct CameraPlan {
    std::vector<Step> steps;
    std::vector<TransformPlan> transforms;
    std::optional<AreaPlan> area;
    std::optional<StitchPlan> stitch;
    std::vector<UpdatePlan> updates;
};

struct CachePlan {
    std::string name;
    std::size_t size = 0;
    std::optional<std::vector<std::byte>> record; // none: the cache starts empty
};

struct DataCacheNodePlan {
    std::uint32_t node = 0;
    std::vector<CachePlan> caches;
};

struct ScenarioPlan {
    CameraPlan camera;
    std::vector<VideoChannel> videoChannels;
    std::vector<DataCacheNodePlan> dataCaches;
};

// Data bytes and the transform type they are made for (none for hex).
struct Data {
    // `kind` lets `ParseTransforms` and `ParseChange` fill in a type that the scenario left out.
    std::vector<std::byte> bytes;
    std::optional<TransformType> kind;
};

constexpr std::array<std::pair<std::string_view, TransformType>, 5> kTypeNames{{
    {"matrix", TransformType::Matrix},
    {"table", TransformType::Table},
    {"multiview", TransformType::Multiview},
    {"no_transform", TransformType::NoTransform},
    {"last", TransformType::Last},
}};

// Bounds the memory a sampled table may take; real tables have a few thousand entries.
constexpr std::uint64_t kMaxSampledEntries = 1U << 22;
// The largest 24-bit value, 16777215; `ParseTable` applies it to both numbers of each raw entry.
constexpr std::uint32_t kMaxRawValue = 0xFFFFFF;

TransformType ParseType(const Node& node)
{
    const auto name = node.String();
    for (const auto& [text, type] : kTypeNames) {
        if (name == text) {
            return type;
        }
    }
    node.Fail("must be one of matrix, table, multiview, no_transform, last");
}

Data ParseMatrices(const Node& node)
{
    std::vector<TransformData::Matrix> matrices;
    // At most 255 matrices, the largest count that fits a byte.
    for (const auto& item : node.Array(std::numeric_limits<std::uint8_t>::max())) {
        TransformData::Matrix matrix{};
        const auto values = item.Tuple(matrix.size(), "[r0, r1, r2, r3, r4, r5]");
        for (std::size_t j = 0; j < matrix.size(); ++j) {
            matrix[j] = values[j].Number();
            // Checks the range of 16.16 fixed point here, where the error can still name the exact
            // element. With 65536 steps per unit, -32768 gives -2147483648 and just fits, while
            // 32768 gives 2147483648, one above the largest 32-bit value, and fails.
            const double fixed = std::round(matrix[j] * 65536.0);
            if (fixed < std::numeric_limits<std::int32_t>::min() || fixed > std::numeric_limits<std::int32_t>::max()) {
                values[j].Fail("does not fit 16.16 fixed point");
            }
        }
        matrices.push_back(matrix);
    }
    return {TransformData::MatrixCollection(matrices), TransformType::Matrix};
}

TransformData::Table ParseTable(const Node& node)
{
    const auto fields = node.Object({"block_width_log2", "block_height_log2", "columns", "rows", "affine", "raw"});
    const auto blockWidthLog2 = fields.IntegerOr<std::uint32_t>("block_width_log2", 4);
    const auto blockHeightLog2 = fields.IntegerOr<std::uint32_t>("block_height_log2", 4);
    const auto columns = fields.Get("columns").Integer<std::uint32_t>();
    const auto rows = fields.Get("rows").Integer<std::uint32_t>();
    // Multiplied in 64 bits, because 65536 columns by 65536 rows would wrap to 0 in 32 bits and
    // pass both size checks below.
    const auto entries = static_cast<std::uint64_t>(columns) * rows;
    const auto affine = fields.Find("affine");
    const auto raw = fields.Find("raw");
    // Equal answers mean that both or neither were given, and either case is refused.
    if (affine.has_value() == raw.has_value()) {
        node.Fail("needs exactly one of affine, raw");
    }

    if (affine) {
        // The product has to be limited before sampling, since two small numbers in the text can
        // ask for billions of entries. Raw tables need no such limit, as their entries must all be
        // present in the text.
        if (entries > kMaxSampledEntries) {
            node.Fail("columns x rows must be at most " + std::to_string(kMaxSampledEntries) + " for affine");
        }
        std::array<double, 6> m{};
        const auto values = affine->Tuple(m.size(), "[a, b, c, d, e, f]");
        for (std::size_t j = 0; j < m.size(); ++j) {
            m[j] = values[j].Number();
        }
        // The mapping sampled is x' = a*x + b*y + e and y' = c*x + d*y + f, so the offsets are the
        // last two of the six numbers. Arguments that `MakeTable` refuses come back as
        // `invalid_argument` and are rethrown with the path of `affine`.
        try {
            return TransformData::MakeTable(blockWidthLog2, blockHeightLog2, columns, rows,
                [&m](double x, double y) { return std::pair(m[0] * x + m[1] * y + m[4], m[2] * x + m[3] * y + m[5]); });
        } catch (const std::invalid_argument& error) {
            affine->Fail(error.what());
        }
    }

    const auto items = raw->Array();
    // Entries form one flat list, so 3 columns by 2 rows need exactly 6 pairs.
    if (items.size() != entries) {
        raw->Fail("has " + std::to_string(items.size()) + " entries, columns x rows is " + std::to_string(entries));
    }
    TransformData::Table table{blockWidthLog2, blockHeightLog2, columns, rows, {}};
    table.raw.reserve(items.size());
    for (const auto& item : items) {
        const auto xy = item.Tuple(2, "[x, y]");
        table.raw.emplace_back(xy[0].Integer<std::uint32_t>(0, kMaxRawValue), xy[1].Integer<std::uint32_t>(0, kMaxRawValue));
    }
    return table;
}

Data ParseTables(const Node& node)
{
    std::vector<TransformData::Table> tables;
    for (const auto& item : node.Array(4)) {
        tables.push_back(ParseTable(item));
    }
    return {TransformData::TableCollection(tables), TransformType::Table};
}

Data ParseHex(const Node& node)
{
    const auto text = node.String();
    if (text.size() % 2 != 0) {
        node.Fail("must have an even number of hex digits");
    }
    const auto digit = [&node](char c) -> unsigned {
        if (c >= '0' && c <= '9') {
            return static_cast<unsigned>(c - '0');
        }
        if (c >= 'a' && c <= 'f') {
            return static_cast<unsigned>(c - 'a' + 10);
        }
        if (c >= 'A' && c <= 'F') {
            return static_cast<unsigned>(c - 'A' + 10);
        }
        node.Fail("must hold only hex digits");
    };
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // The first digit of a pair is the high half: `4f` gives 4 * 16 + 15 = 79. The even length
        // checked above guarantees that `i + 1` exists.
        bytes.push_back(static_cast<std::byte>(digit(text[i]) * 16 + digit(text[i + 1])));
    }
    return {std::move(bytes), std::nullopt};
}

Data ParseMultiview(const Node& node)
{
    // The key is only a switch with no content of its own. `false` is refused instead of being
    // read as "no data", which would leave the reason for a later error unclear.
    if (!node.Bool()) {
        node.Fail("must be true");
    }
    return {TransformData::Multiview(), TransformType::Multiview};
}

// At most one data kind; none when the object gives no data.
std::optional<Data> ParseData(const Fields& fields)
{
    // Maps each data key to its parser. A key added here must also be listed in the `Object` calls
    // of `ParseTransforms` and `ParseChange`, which would otherwise refuse it as unknown, and in
    // the error text below.
    constexpr std::array<std::pair<std::string_view, Data (*)(const Node&)>, 4> kinds{{
        {"matrices", &ParseMatrices},
        {"tables", &ParseTables},
        {"multiview", &ParseMultiview},
        {"hex", &ParseHex},
    }};
    std::optional<Data> data;
    for (const auto& [key, parse] : kinds) {
        if (const auto node = fields.Find(key)) {
            // A second kind is refused before its parser runs, so this error comes ahead of any
            // fault inside that second value.
            if (data) {
                fields.Self().Fail("must have only one of matrices, tables, multiview, hex");
            }
            data = parse(*node);
        }
    }
    return data;
}

TransformKey ParseKey(const Fields& fields)
{
    // Braced initialisers are evaluated from left to right, so with several keys missing it is
    // `channel` that gets reported first.
    return {fields.Get("channel").Integer<std::int32_t>(), fields.Get("step").String(),
        fields.Get("transform_channel").Integer<std::int32_t>()};
}

std::optional<std::uint32_t> ParseSize(const Fields& fields)
{
    if (const auto node = fields.Find("size")) {
        return node->Integer<std::uint32_t>();
    }
    return std::nullopt;
}

std::vector<Step> ParseSteps(const Node& node)
{
    std::vector<Step> steps;
    for (const auto& item : node.Array()) {
        const auto fields = item.Object({"name", "source", "destination"});
        steps.push_back({fields.Get("name").String(), fields.Get("source").String(), fields.Get("destination").String()});
    }
    return steps;
}

std::vector<TransformPlan> ParseTransforms(const Node& node)
{
    std::vector<TransformPlan> transforms;
    for (const auto& item : node.Array()) {
        const auto fields = item.Object(
            {"channel", "step", "transform_channel", "type", "size", "matrices", "tables", "multiview", "hex"});
        TransformPlan plan;
        plan.key = ParseKey(fields);
        // Updates address transforms by this key, so two entries with the same key would make the
        // target of a change ambiguous.
        for (const auto& earlier : transforms) {
            if (earlier.key == plan.key) {
                item.Fail("names the same transform as an earlier entry");
            }
        }
        auto data = ParseData(fields);
        if (!data) {
            item.Fail("needs one of matrices, tables, multiview, hex");
        }
        // An explicit type wins over the one the data implies, so matrix data can be labelled
        // `last`, for example. Hex bytes imply no type, which makes `type` mandatory for them.
        if (const auto type = fields.Find("type")) {
            plan.type = ParseType(*type);
        } else if (data->kind) {
            plan.type = *data->kind;
        } else {
            fields.Missing("type", "missing (hex data has no type of its own)");
        }
        plan.bytes = std::move(data->bytes);
        plan.size = ParseSize(fields);
        transforms.push_back(std::move(plan));
    }
    return transforms;
}

// ----------------------------------------------------------------------------------------
// Data-cache records, by the field names of datacache_api.h.

struct RecordField {
    std::string_view key;
    std::size_t offset;
    // Tells how the 4 bytes at `offset` are written: as a 32-bit float or as an unsigned 32-bit
    // integer.
    bool isFloat;
    std::size_t count; // 1: one value; more: an array of at most that many, missing ones 0
};

// In this and the following tables, `offsetof` ties each key to the struct in the API header, so a
// moved member is followed without an edit here. Each member, or each element of an array member,
// must be 4 bytes wide, since `ParseRecordFields` writes them in steps of 4.
constexpr std::array<RecordField, 5> kRotationFields{{
    {"angle_deg", offsetof(datacache_api_rotation_type, angle_deg), true, 1},
    {"src_width", offsetof(datacache_api_rotation_type, src_width), false, 1},
    {"src_height", offsetof(datacache_api_rotation_type, src_height), false, 1},
    {"dst_width", offsetof(datacache_api_rotation_type, dst_width), false, 1},
    {"dst_height", offsetof(datacache_api_rotation_type, dst_height), false, 1},
}};

constexpr std::array<RecordField, 4> kEisFields{{
    {"flags", offsetof(datacache_api_eis_type, flags), false, 1},
    {"dx", offsetof(datacache_api_eis_type, dx), true, 1},
    {"dy", offsetof(datacache_api_eis_type, dy), true, 1},
    {"reserved", offsetof(datacache_api_eis_type, reserved), false, 1},
}};

// The reserved words stay zero.
constexpr std::array<RecordField, 8> kBdcFields{{
    {"flags", offsetof(datacache_api_bdc_type, flags), false, 1},
    {"center_x", offsetof(datacache_api_bdc_type, center_x), true, 1},
    {"center_y", offsetof(datacache_api_bdc_type, center_y), true, 1},
    {"norm_radius", offsetof(datacache_api_bdc_type, norm_radius), true, 1},
    {"valid_radius", offsetof(datacache_api_bdc_type, valid_radius), true, 1},
    {"k", offsetof(datacache_api_bdc_type, k), true, DATACACHE_API_BDC_COEFF_COUNT},
    {"inverse_k", offsetof(datacache_api_bdc_type, inverse_k), true, DATACACHE_API_BDC_COEFF_COUNT},
    {"inverse_valid_radius", offsetof(datacache_api_bdc_type, inverse_valid_radius), true, 1},
}};

constexpr std::array<RecordField, 7> kAffineFields{{
    {"a", offsetof(datacache_api_affine_transform_type, a), true, 1},
    {"b", offsetof(datacache_api_affine_transform_type, b), true, 1},
    {"c", offsetof(datacache_api_affine_transform_type, c), true, 1},
    {"d", offsetof(datacache_api_affine_transform_type, d), true, 1},
    {"e", offsetof(datacache_api_affine_transform_type, e), true, 1},
    {"f", offsetof(datacache_api_affine_transform_type, f), true, 1},
    {"flags", offsetof(datacache_api_affine_transform_type, flags), false, 1},
}};

// The layout is found by the name of the cache, so field names work only for these four. Records
// of a cache with another name have to be given as hex.
constexpr std::array<std::pair<std::string_view, std::span<const RecordField>>, 4> kRecordLayouts{{
    {"rotation", kRotationFields},
    {"eis", kEisFields},
    {"bdc", kBdcFields},
    {"affine_transform", kAffineFields},
}};

constexpr std::size_t kMaxCacheName = 19;       // the driver's 20-byte name field ends with a NUL
constexpr std::uint32_t kMaxRecordSize = 65536; // real records are a few words

// Builds a record as raw bytes from named fields. The writes below rely on `size` reaching past
// the last field of `layout`.
std::vector<std::byte> ParseRecordFields(const Node& node, std::span<const RecordField> layout, std::size_t size)
{
    std::vector<std::string_view> keys;
    for (const auto& field : layout) {
        keys.push_back(field.key);
    }
    const auto fields = node.Object(keys);
    // The vector starts with zero bytes, so fields that are left out, and gaps between fields, are
    // zero.
    std::vector<std::byte> record(size);
    for (const auto& field : layout) {
        const auto value = fields.Find(field.key);
        if (!value) {
            continue;
        }
        // Both cases become a list, so the loop below serves single values and arrays alike. With
        // a count above 1 the value must be an array, and a shorter one leaves the remaining
        // elements zero.
        const auto items = field.count == 1 ? std::vector<Node>{*value} : value->Array(field.count);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Element `i` lies 4 * i bytes after the start of the field, so the third coefficient
            // of `k` is 8 bytes in. The value is copied with `memcpy` because the byte buffer
            // holds no typed object to assign to.
            auto* at = record.data() + field.offset + 4 * i;
            if (field.isFloat) {
                const double number = items[i].Number();
                // Tested before the cast, as converting a double outside the range of float is
                // undefined. Loss of precision within the range is accepted.
                if (std::abs(number) > std::numeric_limits<float>::max()) {
                    items[i].Fail("does not fit a 32-bit float");
                }
                const auto single = static_cast<float>(number);
                std::memcpy(at, &single, sizeof single);
            } else {
                const auto word = items[i].Integer<std::uint32_t>();
                std::memcpy(at, &word, sizeof word);
            }
        }
    }
    return record;
}

// At most one of record, hex; none when the object gives neither.
std::optional<std::vector<std::byte>> ParseRecord(const Fields& fields, const std::string& name, std::size_t size)
{
    const auto record = fields.Find("record");
    const auto hex = fields.Find("hex");
    if (record && hex) {
        fields.Self().Fail("must have only one of record, hex");
    }
    if (record) {
        const auto layout = std::find_if(
            kRecordLayouts.begin(), kRecordLayouts.end(), [&](const auto& entry) { return entry.first == name; });
        if (layout == kRecordLayouts.end()) {
            record->Fail("has no known fields for cache \"" + name + "\" (give hex)");
        }
        return ParseRecordFields(*record, layout->second, size);
    }
    if (hex) {
        auto bytes = ParseHex(*hex).bytes;
        // Hex has to match the record size exactly; it is neither padded nor cut.
        if (bytes.size() != size) {
            hex->Fail("has " + std::to_string(bytes.size()) + " bytes, the record size is " + std::to_string(size));
        }
        return bytes;
    }
    return std::nullopt;
}

// `earlier` holds the caches already read for the same node, so a name must be unique within one
// node but may be used again under another.
CachePlan ParseCache(const Node& node, const std::vector<CachePlan>& earlier)
{
    const auto fields = node.Object({"name", "size", "record", "hex"});
    CachePlan cache;
    const auto name = fields.Get("name");
    cache.name = name.String();
    // A JSON string can contain a NUL through an escape. In the driver's NUL-terminated name field
    // it would end the name early, so it is refused together with names too long for the field.
    if (cache.name.empty() || cache.name.size() > kMaxCacheName || cache.name.find('\0') != std::string::npos) {
        name.Fail("must be 1 to " + std::to_string(kMaxCacheName) + " bytes without a NUL");
    }
    if (std::any_of(earlier.begin(), earlier.end(), [&](const CachePlan& c) { return c.name == cache.name; })) {
        node.Fail("names the same cache as an earlier entry");
    }
    // A known name needs no `size`, and one given anyway must agree. An unknown name must bring
    // its size, from 1 to 65536 bytes. The size is settled before the record is parsed, because
    // the record is checked against it.
    const auto known = KnownRecordSize(cache.name);
    if (const auto size = fields.Find("size")) {
        cache.size = size->Integer<std::uint32_t>(1, kMaxRecordSize);
        if (known && cache.size != *known) {
            size->Fail("must be " + std::to_string(*known) + ", the record size of " + cache.name);
        }
    } else if (known) {
        cache.size = *known;
    } else {
        fields.Missing("size", "missing (no known record size for \"" + cache.name + "\")");
    }
    cache.record = ParseRecord(fields, cache.name, cache.size);
    return cache;
}

std::vector<DataCacheNodePlan> ParseDataCaches(const Node& node)
{
    std::vector<DataCacheNodePlan> nodes;
    for (const auto& item : node.Array()) {
        const auto fields = item.Object({"node", "caches"});
        DataCacheNodePlan plan;
        plan.node = fields.Get("node").Integer<std::uint32_t>();
        if (std::any_of(nodes.begin(), nodes.end(), [&](const DataCacheNodePlan& n) { return n.node == plan.node; })) {
            item.Fail("names the same node as an earlier entry");
        }
        for (const auto& cache : fields.Get("caches").Array()) {
            // The list being filled is itself passed as the earlier entries; the call finishes
            // before `push_back` changes it.
            plan.caches.push_back(ParseCache(cache, plan.caches));
        }
        nodes.push_back(std::move(plan));
    }
    return nodes;
}

// Updates can only push to caches the scenario made, so a misspelt name fails at load time.
RecordPlan ParseUpdateRecord(const Node& node, const std::vector<DataCacheNodePlan>& dataCaches)
{
    const auto fields = node.Object({"node", "name", "record", "hex"});
    RecordPlan plan;
    plan.node = fields.Get("node").Integer<std::uint32_t>();
    plan.name = fields.Get("name").String();
    // Points into `dataCaches` and is needed for the size of the cache, which the update does not
    // repeat. Both node and name have to match.
    const CachePlan* cache = nullptr;
    for (const auto& entry : dataCaches) {
        for (const auto& candidate : entry.caches) {
            if (entry.node == plan.node && candidate.name == plan.name) {
                cache = &candidate;
            }
        }
    }
    if (cache == nullptr) {
        node.Fail("names no cache of data_caches");
    }
    auto bytes = ParseRecord(fields, plan.name, cache->size);
    if (!bytes) {
        node.Fail("needs one of record, hex");
    }
    plan.bytes = std::move(*bytes);
    return plan;
}

ChangePlan ParseChange(const Node& node, const std::vector<TransformPlan>& transforms)
{
    const auto fields = node.Object({"channel", "step", "transform_channel", "type", "size", "move", "matrices",
        "tables", "multiview", "hex"});
    ChangePlan change;
    change.key = ParseKey(fields);
    // Updates can only change what the scenario made, so a misspelt step fails at load time.
    if (std::none_of(transforms.begin(), transforms.end(), [&](const auto& t) { return t.key == change.key; })) {
        node.Fail("names no transform of camera.transforms");
    }
    if (auto data = ParseData(fields)) {
        change.bytes = std::move(data->bytes);
        // For hex this is empty, so new hex bytes alone leave the type of the transform unchanged.
        // An explicit `type` read next replaces either result.
        change.type = data->kind;
    }
    if (const auto type = fields.Find("type")) {
        change.type = ParseType(*type);
    }
    change.size = ParseSize(fields);
    if (const auto move = fields.Find("move")) {
        change.move = move->Bool();
    }
    return change;
}

std::vector<UpdateEntry> ParseNotify(const Node& node)
{
    std::vector<UpdateEntry> entries;
    for (const auto& item : node.Array()) {
        const auto fields = item.Object({"transform_channel", "channel", "names"});
        entries.push_back({fields.Get("transform_channel").Integer<std::uint32_t>(),
            fields.Get("channel").Integer<std::uint32_t>(), fields.Get("names").String()});
    }
    return entries;
}

std::vector<UpdatePlan> ParseUpdates(
    const Node& node, const std::vector<TransformPlan>& transforms, const std::vector<DataCacheNodePlan>& dataCaches)
{
    std::vector<UpdatePlan> updates;
    // `Play` walks the list in order, so times may not decrease. Updates without `after_ms` are
    // skipped in the comparison: 100, none, 100 is accepted, while 100, none, 50 fails at the last
    // one.
    std::chrono::milliseconds lastTimed{0};
    for (const auto& item : node.Array()) {
        const auto fields = item.Object({"after_ms", "changes", "records", "notify"});
        UpdatePlan update;
        if (const auto after = fields.Find("after_ms")) {
            update.after = std::chrono::milliseconds(after->Integer<std::uint32_t>());
            if (*update.after < lastTimed) {
                after->Fail("must not be less than the after_ms before it (all count from the start)");
            }
            lastTimed = *update.after;
        }
        if (const auto changes = fields.Find("changes")) {
            for (const auto& change : changes->Array()) {
                update.changes.push_back(ParseChange(change, transforms));
            }
        }
        if (const auto records = fields.Find("records")) {
            for (const auto& record : records->Array()) {
                update.records.push_back(ParseUpdateRecord(record, dataCaches));
            }
        }
        if (const auto notify = fields.Find("notify")) {
            // The optional separates "no notification" from `"notify": []`, which does send one,
            // with an empty list.
            update.notify = ParseNotify(*notify);
        }
        updates.push_back(std::move(update));
    }
    return updates;
}

AreaPlan ParseAreaConfig(const Node& node)
{
    const auto fields =
        node.Object({"capture_width", "capture_height", "stitched_height", "output_width", "output_height"});
    AreaPlan area;
    // Giving `area_config` at all sets every one of its values, so a key that is left out becomes
    // 0 in the driver. To leave them all untouched, the whole object has to be absent.
    area.captureWidth = fields.IntegerOr<std::int32_t>("capture_width", 0);
    area.captureHeight = fields.IntegerOr<std::int32_t>("capture_height", 0);
    area.stitchedHeight = fields.IntegerOr<std::uint32_t>("stitched_height", 0);
    area.outputWidth = fields.IntegerOr<std::int32_t>("output_width", 0);
    area.outputHeight = fields.IntegerOr<std::int32_t>("output_height", 0);
    return area;
}

StitchPlan ParseStitchConfig(const Node& node)
{
    const auto fields = node.Object({"sensors", "output_widths"});
    StitchPlan stitch;
    if (const auto sensors = fields.Find("sensors")) {
        // Created before the loop, so that an empty `sensors` list still counts as given and is
        // applied.
        stitch.sensors.emplace();
        for (const auto& item : sensors->Array(4)) {
            const auto size = item.Tuple(2, "[width, height]");
            stitch.sensors->push_back({size[0].Integer<std::uint32_t>(), size[1].Integer<std::uint32_t>()});
        }
    }
    if (const auto widths = fields.Find("output_widths")) {
        // Creates the array with four zeros, so a list of two widths sets the first two and leaves
        // the others 0.
        stitch.outputWidths.emplace();
        const auto items = widths->Array(4);
        for (std::size_t i = 0; i < items.size(); ++i) {
            (*stitch.outputWidths)[i] = items[i].Integer<std::uint32_t>();
        }
    }
    return stitch;
}

CameraPlan ParseCamera(const Node& node, const std::vector<DataCacheNodePlan>& dataCaches)
{
    const auto fields = node.Object({"steps", "transforms", "area_config", "stitch_config", "updates"});
    CameraPlan camera;
    if (const auto steps = fields.Find("steps")) {
        camera.steps = ParseSteps(*steps);
    }
    if (const auto transforms = fields.Find("transforms")) {
        camera.transforms = ParseTransforms(*transforms);
    }
    if (const auto area = fields.Find("area_config")) {
        camera.area = ParseAreaConfig(*area);
    }
    if (const auto stitch = fields.Find("stitch_config")) {
        camera.stitch = ParseStitchConfig(*stitch);
    }
    if (const auto updates = fields.Find("updates")) {
        // `camera.transforms` must be complete by now, because each change in an update is checked
        // against it.
        camera.updates = ParseUpdates(*updates, camera.transforms, dataCaches);
    }
    return camera;
}

// The channel number is a byte on the service side, which bounds the list.
std::vector<VideoChannel> ParseVideoChannels(const Node& node)
{
    std::vector<VideoChannel> channels;
    for (const auto& item : node.Array(255)) {
        const auto fields = item.Object({"id", "type_id", "type", "enabled", "layout", "source", "resolutions"});
        VideoChannel channel;
        if (const auto id = fields.Find("id")) {
            // Only keys that are present overwrite a member; the others keep the defaults of
            // `VideoChannel`.
            channel.id = id->Integer<std::uint32_t>();
        }
        if (const auto typeId = fields.Find("type_id")) {
            channel.typeId = typeId->Integer<std::uint32_t>();
        }
        if (const auto type = fields.Find("type")) {
            channel.type = type->String();
        }
        if (const auto enabled = fields.Find("enabled")) {
            channel.enabled = enabled->Bool();
        }
        if (const auto layout = fields.Find("layout")) {
            channel.layout = layout->String();
        }
        if (const auto source = fields.Find("source")) {
            channel.source = source->Integer<std::uint32_t>();
        }
        if (const auto resolutions = fields.Find("resolutions")) {
            for (const auto& resolution : resolutions->Array(256)) {
                const auto size = resolution.Tuple(2, "[width, height]");
                channel.resolutions.push_back({size[0].Integer<std::uint32_t>(), size[1].Integer<std::uint32_t>()});
            }
        }
        channels.push_back(std::move(channel));
    }
    return channels;
}

// One parser per top-level key; each part of the device gets its own key. "dbus" is served and
// checked by the D-Bus services program, so one file describes the whole device.
ScenarioPlan ParseScenario(const json::value& root, const std::string& source)
{
    const auto fields = Node(root, "", source).Object({"camera", "video_channels", "data_caches", "dbus"});
    ScenarioPlan plan;
    // First, since camera updates push records to these caches.
    if (const auto dataCaches = fields.Find("data_caches")) {
        plan.dataCaches = ParseDataCaches(*dataCaches);
    }
    if (const auto camera = fields.Find("camera")) {
        plan.camera = ParseCamera(*camera, plan.dataCaches);
    }
    if (const auto channels = fields.Find("video_channels")) {
        plan.videoChannels = ParseVideoChannels(*channels);
    }
    return plan;
}

// ----------------------------------------------------------------------------------------
// Building the device and playing the timed updates.

void ApplyCamera(const CameraPlan& camera)
{
    // Expects a driver that has just been reset, as `Load` ensures. Parts that the plan does not
    // give are not touched here and keep the state that the reset left.
    CameraDriver::SetSteps(camera.steps);
    for (const auto& transform : camera.transforms) {
        CameraDriver::AddTransform(transform.key, transform.type, transform.bytes, transform.size);
    }
    if (camera.area) {
        CameraDriver::SetCaptureSize(camera.area->captureWidth, camera.area->captureHeight);
        CameraDriver::SetStitchedHeight(camera.area->stitchedHeight);
        CameraDriver::SetOutputSize(camera.area->outputWidth, camera.area->outputHeight);
    }
    if (camera.stitch && camera.stitch->sensors) {
        CameraDriver::SetStitchedSensors(*camera.stitch->sensors);
    }
    if (camera.stitch && camera.stitch->outputWidths) {
        CameraDriver::SetStitchedOutputWidths(*camera.stitch->outputWidths);
    }
}

void ApplyDataCaches(const std::vector<DataCacheNodePlan>& nodes)
{
    for (const auto& node : nodes) {
        // Goes from node to cache to record, as each step addresses what the one before it made. A
        // cache without a record gets none pushed and starts empty.
        DataCacheDriver::AddNode(node.node);
        for (const auto& cache : node.caches) {
            DataCacheDriver::AddCache(node.node, cache.name, cache.size);
            if (cache.record) {
                DataCacheDriver::PushRecord(node.node, cache.name, *cache.record);
            }
        }
    }
}

// Data first: a size given with new data overrides the size the data brings. Records follow
// the changes, and the notification comes last, so that it announces all of them. Gives the
// time the notification went out (or the changes were done, without one).
std::chrono::steady_clock::time_point ApplyUpdate(const UpdatePlan& update)
{
    // Nothing is rolled back when a driver call throws: the changes made up to then stay, and the
    // notification is not sent.
    for (const auto& change : update.changes) {
        if (change.bytes) {
            CameraDriver::SetTransformBytes(change.key, *change.bytes);
        }
        if (change.move) {
            CameraDriver::MoveTransform(change.key);
        }
        if (change.type) {
            CameraDriver::SetTransformType(change.key, *change.type);
        }
        if (change.size) {
            CameraDriver::SetTransformSize(change.key, *change.size);
        }
    }
    for (const auto& record : update.records) {
        DataCacheDriver::PushRecord(record.node, record.name, record.bytes);
    }
    // The clock is read just before the notification, so a delay measured from this time includes
    // the delivery itself.
    const auto now = std::chrono::steady_clock::now();
    if (update.notify) {
        CameraDriver::Notify(*update.notify);
    }
    return now;
}

using Updates = std::shared_ptr<const std::vector<UpdatePlan>>;

// The driver calls the start hook from inside its request handling, so nothing here calls
// the driver while holding `mutex`. A load or stop bumps `generation`; a player or hook of
// an older generation does nothing more.
struct Player {
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t generation = 0;
    // Shared and immutable, so a running player or `PlayUpdate` can keep using its list after a
    // new load has replaced this pointer.
    Updates updates;
    // Set when this generation's player is launched and cleared by `StopPlayer`. It keeps a second
    // opening request from starting another thread.
    bool started = false;
    // Whether the exit handler is registered. It stays set across loads, so the handler is not
    // registered again for each scenario.
    bool stopAtExit = false;
    std::thread thread;
};

// Never destroyed: a running player is stopped by an exit handler, registered once the
// driver exists, so it runs before the driver's own state is torn down.
Player& ThePlayer()
{
    static auto* player = new Player;
    return *player;
}

// Serialises loading, stopping and playing an update on request. The player thread and the start
// hook do not take it, so `StopPlayer` can wait for the thread while a caller holds it. Like the
// player, it is never destroyed.
std::mutex& LoadMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Ends the current generation and waits for its thread, so no update of the old scenario is still
// being applied after a return from another thread. The list of updates goes too, which leaves
// `PlayUpdate` nothing to play until the next load.
void StopPlayer()
{
    auto& player = ThePlayer();
    std::thread thread;
    {
        const std::lock_guard lock(player.mutex);
        ++player.generation;
        player.updates.reset();
        player.started = false;
        // The thread is taken out under the lock but joined after its release. `Play` needs the
        // same mutex to wake up and see the new generation, so joining while holding it would
        // deadlock.
        thread = std::move(player.thread);
    }
    player.wake.notify_all();
    if (!thread.joinable()) {
        return;
    }
    // A thread cannot join itself. If the stop comes from the player thread, for example because
    // an update ends the process, the thread is detached instead.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

void StopPlayerAtExit()
{
    StopPlayer();
}

// Runs on the player thread. `std::thread` stores its own copy of the shared pointer, so the list
// lives as long as this function does.
void Play(std::uint64_t generation, const Updates& updates)
{
    auto& player = ThePlayer();
    const auto start = std::chrono::steady_clock::now();
    // The index also counts updates without a time, so the number in an error message is the one
    // that `PlayUpdate` takes.
    for (std::size_t i = 0; i < updates->size(); ++i) {
        if (!(*updates)[i].after) {
            continue;
        }
        {
            std::unique_lock lock(player.mutex);
            // Each deadline counts from `start` and not from the previous update, so the time
            // spent applying one does not shift the next: 100 and 250 ms fire 150 ms apart. The
            // predicate is tested before waiting, so a stopped generation ends here even if the
            // deadline has already passed.
            if (player.wake.wait_until(
                    lock, start + *(*updates)[i].after, [&] { return player.generation != generation; })) {
                return;
            }
        }
        // The lock is released before the driver is called. An exception must not leave the thread
        // function, as that would terminate the process, so a failed update is reported and the
        // next one still gets its turn.
        try {
            ApplyUpdate((*updates)[i]);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vxrsim: scenario update %zu failed: %s\n", i, error.what());
        }
    }
}

// Called through the driver's hook, on the thread that made the first opening request. It only
// launches the player, so the caller is not held up by the updates.
void StartPlayer(std::uint64_t generation) noexcept
{
    auto& player = ThePlayer();
    const std::lock_guard lock(player.mutex);
    // Does nothing for a hook of an older scenario, a player already started, a stopped scenario,
    // or a list with no timed update. The check of `started` also means that `player.thread` is
    // empty at the assignment below; assigning over a joinable thread would terminate the process.
    if (generation != player.generation || player.started || !player.updates ||
        std::none_of(player.updates->begin(), player.updates->end(), [](const UpdatePlan& u) { return u.after; })) {
        return;
    }
    player.started = true;
    if (!player.stopAtExit) {
        // `std::atexit` returns 0 on success. After a failure the flag stays false, and the next
        // start tries again.
        player.stopAtExit = std::atexit(&StopPlayerAtExit) == 0;
    }
    try {
        // The mutex is still held here, so the new thread blocks at its first wait until this
        // function returns. When no thread can be created, the message is all that happens, as the
        // function is `noexcept` and may not throw into the driver.
        player.thread = std::thread(&Play, generation, player.updates);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "vxrsim: scenario updates not started: %s\n", error.what());
    }
}

void Load(const std::string& text, const std::string& source)
{
    // The plan is complete before anything is locked or stopped, so a faulty text leaves the
    // running scenario as it was. The JSON document lives only until the end of this statement,
    // which is enough because the plan holds copies and no nodes.
    auto plan = ParseScenario(ParseJson(text, source), source);

    const std::lock_guard load(LoadMutex());
    // Must come before the resets; otherwise an update of the old scenario could still land in the
    // newly built device.
    StopPlayer();
    try {
        CameraDriver::Reset();
        ApplyCamera(plan.camera);
        VideoChannels::Reset();
        VideoChannels::SetChannels(plan.videoChannels);
        DataCacheDriver::Reset();
        ApplyDataCaches(plan.dataCaches);
    } catch (const std::exception& error) {
        throw ScenarioError(source + ": " + error.what());
    }
    std::uint64_t generation = 0;
    {
        auto& player = ThePlayer();
        const std::lock_guard lock(player.mutex);
        player.updates = std::make_shared<const std::vector<UpdatePlan>>(std::move(plan.camera.updates));
        // Read under the same lock that publishes the updates, so the hook gets the generation
        // this list belongs to.
        generation = player.generation;
    }
    // Set last, once the device and the updates are in place. An opening request that arrives
    // during the load can still run the previous hook, but that one carries an older generation
    // and does nothing. Setting a hook also arms it again, so the next request starts the player.
    Detail::SetFirstOpenRequestHook([generation] { StartPlayer(generation); });
}

// `std::unique_ptr` calls the deleter only for a non-null pointer, so a failed `fopen` never
// reaches `fclose`.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A misconfigured simulated device must not run silently.
__attribute__((constructor)) void LoadScenarioFromEnvironment()
{
    const char* path = std::getenv("VXR_SIM_SCENARIO");
    if (path == nullptr || *path == '\0') {
        return;
    }
    try {
        Scenario::LoadFile(path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vxrsim: VXR_SIM_SCENARIO: %s\n", error.what());
        // Ends the process at once, without exit handlers or static destructors. This runs while
        // libraries are still being loaded, before `main`, and an exception leaving a constructor
        // function would have nowhere to go.
        std::_Exit(2);
    }
}

} // namespace

void Scenario::LoadFile(const std::string& path)
{
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw ScenarioError(path + ": cannot be opened: " + std::generic_category().message(errno));
    }
    std::string text;
    std::array<char, 65536> buffer{};
    std::size_t count = 0;
    // `fread` returns 0 both at the end of the file and on an error, so `ferror` has to be asked
    // after the loop. Without it, a read error would pass for a shorter scenario.
    while ((count = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        text.append(buffer.data(), count);
    }
    if (std::ferror(file.get()) != 0) {
        throw ScenarioError(path + ": cannot be read: " + std::generic_category().message(errno));
    }
    Load(text, path);
}

void Scenario::LoadText(const std::string& json)
{
    Load(json, "<text>");
}

// Plays any update by its position, timed or not, on the calling thread and without regard to
// whether the player has already played it. Holding `LoadMutex` keeps a load from rebuilding the
// device halfway through, but the player thread may apply its own updates at the same time.
std::chrono::steady_clock::time_point Scenario::PlayUpdate(std::size_t index)
{
    const std::lock_guard load(LoadMutex());
    Updates updates;
    {
        auto& player = ThePlayer();
        const std::lock_guard lock(player.mutex);
        // Copies the pointer and releases the player's mutex before the update runs, because the
        // driver must not be called while that mutex is held.
        updates = player.updates;
    }
    // The pointer is null before the first load and after a stop; the message then reports 0
    // updates.
    if (!updates || index >= updates->size()) {
        throw ScenarioError("the scenario has no update " + std::to_string(index) + " (it has " +
                            std::to_string(updates ? updates->size() : 0) + ")");
    }
    try {
        return ApplyUpdate((*updates)[index]);
    } catch (const std::exception& error) {
        throw ScenarioError("update " + std::to_string(index) + ": " + error.what());
    }
}

// Ends the playing only; the device keeps the state it has reached. The hook stays registered in
// the driver, but its generation is now out of date, so a later opening request starts nothing.
void Scenario::Stop()
{
    const std::lock_guard load(LoadMutex());
    StopPlayer();
}

} // namespace SimDriver
