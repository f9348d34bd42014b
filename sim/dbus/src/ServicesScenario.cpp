/*
 * Reads a JSON scenario and builds the ServicesPlan, throwing ScenarioError at the first mistake.
 * LoadServicesScenario reads the file and ParseServicesScenario walks the "dbus" object, passing
 * each section to its own parser. The parsers move through the tree as Node values, which carry
 * the path to their JSON value so that an error names the exact spot. Ranges, names, duplicates
 * and cross references are checked here, and the service code relies on that. The finished plan
 * holds copies and does not depend on the JSON tree.
 */
#include "ServicesScenario.hpp"
#include "SimCommon/JsonText.hpp"

#include <boost/json.hpp>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>
#include <type_traits>

namespace SimDbus {

namespace {

namespace json = boost::json;

// A JSON value together with its path and the source's name, used for reading and for error
// messages. It borrows the value and the source string, so it must not outlive either. A failure
// reads like "scene.json: dbus.channels[1].number: must be an integer in 0..4294967295".
class Node {
public:
    Node(const json::value& value, std::string path, const std::string& source)
        : m_Value(&value), m_Path(std::move(path)), m_Source(&source)
    {
    }

    [[noreturn]] void Fail(const std::string& what) const { FailAt(m_Path, what); }

    // Reports at a path other than the node's own. It is needed for missing keys, which have no
    // node that could fail. An empty path is the root and is shown as "(top level)".
    [[noreturn]] void FailAt(const std::string& path, const std::string& what) const
    {
        throw ScenarioError(*m_Source + ": " + (path.empty() ? std::string("(top level)") : path) + ": " + what);
    }

    const json::value& Value() const { return *m_Value; }
    const std::string& Path() const { return m_Path; }

    Node Child(std::string_view key, const json::value& value) const
    {
        // The root's path is empty, so its children get no leading dot: "dbus", then
        // "dbus.dewarp".
        return Node(value, m_Path.empty() ? std::string(key) : m_Path + "." + std::string(key), *m_Source);
    }

    // Requires an object whose keys are all in the given list, so a misspelt optional key is an
    // error instead of being silently ignored. Absent keys are not reported here; callers look for
    // those with Find.
    const json::object& Object(std::initializer_list<std::string_view> keys) const
    {
        const auto* object = m_Value->if_object();
        if (object == nullptr) {
            Fail("must be an object");
        }
        for (const auto& member : *object) {
            const std::string_view key(member.key().data(), member.key().size());
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                Child(key, member.value()).Fail("unknown key");
            }
        }
        return *object;
    }

    // Nothing if the key is absent. A key that is present with the value null is still found, and
    // then fails in whichever reader expects a real value.
    std::optional<Node> Find(const json::object& object, std::string_view key) const
    {
        const auto it = object.find(key);
        if (it == object.end()) {
            return std::nullopt;
        }
        return Child(key, it->value());
    }

    // The elements as nodes with zero-based positions in their paths, such as
    // "dbus.dewarp.channels[0]".
    std::vector<Node> Array() const
    {
        const auto* array = m_Value->if_array();
        if (array == nullptr) {
            Fail("must be an array");
        }
        std::vector<Node> items;
        for (std::size_t i = 0; i < array->size(); ++i) {
            items.emplace_back((*array)[i], m_Path + "[" + std::to_string(i) + "]", *m_Source);
        }
        return items;
    }

    // Reads an integer that fits T and fails otherwise. Boost.JSON may store an integer as int64
    // or as uint64, so both are tried. A number stored as a double is refused even if it is whole,
    // such as 3.0.
    template <class T>
    T Integer() const
    {
        constexpr auto min = std::numeric_limits<T>::min();
        constexpr auto max = std::numeric_limits<T>::max();
        // The std::cmp functions compare the true values whatever the signedness. A plain
        // comparison of -1 with an unsigned limit would turn -1 into a huge number.
        if (const auto* value = m_Value->if_int64();
            value != nullptr && std::cmp_greater_equal(*value, min) && std::cmp_less_equal(*value, max)) {
            return static_cast<T>(*value);
        }
        if (const auto* value = m_Value->if_uint64();
            value != nullptr && std::cmp_greater_equal(*value, min) && std::cmp_less_equal(*value, max)) {
            return static_cast<T>(*value);
        }
        Fail("must be an integer in " + std::to_string(min) + ".." + std::to_string(max));
    }

    std::string String() const
    {
        const auto* value = m_Value->if_string();
        if (value == nullptr) {
            Fail("must be a string");
        }
        // D-Bus strings cannot carry a NUL; sd-bus would refuse the whole reply.
        if (value->find('\0') != json::string::npos) {
            Fail("must not contain a NUL character");
        }
        return std::string(value->data(), value->size());
    }

    // Takes any JSON number, integers included, and converts it to double.
    double Number() const
    {
        if (!m_Value->is_number()) {
            Fail("must be a number");
        }
        const double value = m_Value->to_number<double>();
        if (!std::isfinite(value)) {
            Fail("must be a finite number");
        }
        return value;
    }

    // A table point travels as a 32-bit float.
    float Float() const
    {
        const double value = Number();
        // Checked before the cast, because converting a double beyond the float range is
        // undefined. The limit is about 3.4e38, so 1e39 is refused; digits beyond float precision
        // are simply rounded away.
        if (std::fabs(value) > std::numeric_limits<float>::max()) {
            Fail("must fit a 32-bit float");
        }
        return static_cast<float>(value);
    }

    bool Boolean() const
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

// Turns the parser's returned error text into an exception with the source's name in front, like
// the other scenario errors.
json::value ParseJson(const std::string& text, const std::string& source)
{
    json::value value;
    if (const auto error = SimCommon::ParseJsonText(text, value)) {
        throw ScenarioError(source + ": " + *error);
    }
    return value;
}

// Checks the number against T, then stores it widened to int64 or uint64 according to T's sign.
// AppendVariant fetches exactly that alternative for the type letter. For example, {"byte": 200}
// is stored as 'y' with a uint64 of 200, while 300 fails the range check.
template <class T>
Value Typed(char type, const Node& node)
{
    return Value{type, static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(
                           node.Integer<T>())};
}

// A plain JSON string, boolean, integer (int32) or number, or {"<type>": value} for any other
// basic type, so a non-string "Type" or a non-int32 property can be written down.
Value ParseValue(const Node& node)
{
    const auto& value = node.Value();
    if (value.is_string()) {
        return Value{'s', node.String()};
    }
    if (value.is_bool()) {
        return Value{'b', value.get_bool()};
    }
    // A bare integer always means int32. So 3000000000 fails the range check instead of quietly
    // getting a wider type; {"uint32": 3000000000} says what is meant.
    if (value.is_int64() || value.is_uint64()) {
        return Typed<std::int32_t>('i', node);
    }
    // The way a number is written decides its type: 5 is an int32, 5.0 a double.
    if (value.is_double()) {
        return Value{'d', value.get_double()};
    }
    // Arrays and null end up here too, as they are not objects.
    if (const auto* typed = value.if_object(); typed == nullptr || typed->size() != 1) {
        node.Fail("must be a string, true or false, a number or an object with one type key");
    }
    // Refuses an unknown type key, so the chain below can treat whatever is left at its end as
    // "object_path".
    const auto& object = node.Object({"byte", "boolean", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                                      "double", "string", "object_path"});
    const auto& member = *object.begin();
    const std::string_view key(member.key().data(), member.key().size());
    // Errors about the inner value name the type key as well, for example "type.uint16".
    const auto inner = node.Child(key, member.value());
    if (key == "byte") {
        return Typed<std::uint8_t>('y', inner);
    }
    if (key == "boolean") {
        return Value{'b', inner.Boolean()};
    }
    if (key == "int16") {
        return Typed<std::int16_t>('n', inner);
    }
    if (key == "uint16") {
        return Typed<std::uint16_t>('q', inner);
    }
    if (key == "int32") {
        return Typed<std::int32_t>('i', inner);
    }
    if (key == "uint32") {
        return Typed<std::uint32_t>('u', inner);
    }
    if (key == "int64") {
        return Typed<std::int64_t>('x', inner);
    }
    if (key == "uint64") {
        return Typed<std::uint64_t>('t', inner);
    }
    if (key == "double") {
        const auto& number = member.value();
        if (!number.is_number()) {
            inner.Fail("must be a number");
        }
        return Value{'d', number.to_number<double>()};
    }
    if (key == "string") {
        return Value{'s', inner.String()};
    }
    auto path = inner.String();
    // D-Bus allows only well-formed paths in an 'o' value, so a bad one is caught here with its
    // place in the scenario rather than when a reply is built.
    if (sd_bus_object_path_is_valid(path.c_str()) <= 0) {
        inner.Fail("must be a valid object path");
    }
    return Value{'o', std::move(path)};
}

// Builds the objects that GetManagedObjects lists, keeping the order of the file. The interface
// list may be left out; the object is then listed with no interfaces.
std::vector<OpticalUnit> ParseOptics(const Node& node)
{
    std::vector<OpticalUnit> units;
    std::set<std::string> paths;
    // The trailing slash matters for the prefix test below: it keeps out the manager's own path
    // and siblings that merely start with the same letters.
    const std::string parent = std::string(kOpticsManagerPath) + "/";
    for (const auto& item : node.Array()) {
        const auto& fields = item.Object({"path", "interfaces"});
        const auto pathNode = item.Find(fields, "path");
        if (!pathNode) {
            item.FailAt(item.Path() + ".path", "missing");
        }
        OpticalUnit unit;
        unit.path = pathNode->String();
        // The object manager at /com/ovrin reports only objects below it.
        if (sd_bus_object_path_is_valid(unit.path.c_str()) <= 0 || unit.path.rfind(parent, 0) != 0) {
            pathNode->Fail("must be a valid object path below " + parent);
        }
        // The reply is a dictionary keyed by path, so one path must not appear twice.
        if (!paths.insert(unit.path).second) {
            pathNode->Fail("names the same object as an earlier entry");
        }
        if (const auto interfaces = item.Find(fields, "interfaces")) {
            // The keys are interface names chosen by the scenario, so there is no fixed list for
            // Node::Object to check. The type is tested directly and the names are validated one
            // by one.
            const auto* object = interfaces->Value().if_object();
            if (object == nullptr) {
                interfaces->Fail("must be an object");
            }
            for (const auto& interface : *object) {
                const std::string name(interface.key().data(), interface.key().size());
                const auto interfaceNode = interfaces->Child(name, interface.value());
                if (sd_bus_interface_name_is_valid(name.c_str()) <= 0) {
                    interfaceNode.Fail("is not a valid interface name");
                }
                const auto* properties = interface.value().if_object();
                if (properties == nullptr) {
                    interfaceNode.Fail("must be an object");
                }
                Properties values;
                for (const auto& property : *properties) {
                    const std::string propertyName(property.key().data(), property.key().size());
                    const auto propertyNode = interfaceNode.Child(propertyName, property.value());
                    if (sd_bus_member_name_is_valid(propertyName.c_str()) <= 0) {
                        propertyNode.Fail("is not a valid property name");
                    }
                    values.emplace_back(propertyName, ParseValue(propertyNode));
                }
                unit.interfaces.emplace_back(name, std::move(values));
            }
        }
        units.push_back(std::move(unit));
    }
    return units;
}

// Builds the channel list for the video service. A number may be any uint32, including 0, and the
// type may be any value ParseValue accepts. Leaving the type out is meaningful: the channel exists
// but has no Type property.
std::vector<VideoChannel> ParseChannels(const Node& node)
{
    std::vector<VideoChannel> channels;
    std::set<std::uint32_t> numbers;
    for (const auto& item : node.Array()) {
        const auto& fields = item.Object({"number", "type"});
        const auto number = item.Find(fields, "number");
        if (!number) {
            item.FailAt(item.Path() + ".number", "missing");
        }
        VideoChannel channel;
        channel.number = number->Integer<std::uint32_t>();
        // FindChannel returns the first match, so a second entry with the same number could never
        // be reached.
        if (!numbers.insert(channel.number).second) {
            number->Fail("names the same channel as an earlier entry");
        }
        if (const auto type = item.Find(fields, "type")) {
            channel.type = ParseValue(*type);
        }
        channels.push_back(std::move(channel));
    }
    return channels;
}

// Reads exactly six finite numbers; used for both "roll" and "affine".
std::array<double, 6> SixNumbers(const Node& node)
{
    const auto items = node.Array();
    if (items.size() != 6) {
        node.Fail("must be an array of 6 numbers [a, b, c, d, e, f]");
    }
    std::array<double, 6> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = items[i].Number();
    }
    return numbers;
}

// Builds a transform's point table, stored row by row as x, y, x, y and so on. Needs the channel's
// block width, first column and row, and size to be read and checked already. Without "roll" the
// default of DewarpTransform stays.
DewarpTransform ParseDewarpTransform(const Node& node, const DewarpChannel& channel)
{
    const auto& fields = node.Object({"roll", "affine", "raw"});
    DewarpTransform transform;
    if (const auto roll = node.Find(fields, "roll")) {
        transform.roll = SixNumbers(*roll);
    }
    const auto affine = node.Find(fields, "affine");
    const auto raw = node.Find(fields, "raw");
    // Equal means both or neither were given; either way it would be unclear where the points come
    // from.
    if (affine.has_value() == raw.has_value()) {
        node.Fail("must have exactly one of \"affine\" and \"raw\"");
    }
    const std::size_t count = std::size_t{channel.width} * channel.height;
    // Each point is two floats, so a grid of 3 by 2 has 6 points and 12 entries.
    transform.points.reserve(2 * count);
    if (affine) {
        const auto m = SixNumbers(*affine);
        for (std::uint32_t j = 0; j < channel.height; ++j) {
            // The position of the block in pixels, with the same block width for both axes. With a
            // first row of 2 and a block width of 16, j = 3 gives y = (2 + 3) * 16 = 80. The sum
            // is done in double, so it cannot wrap.
            const double y = (static_cast<double>(channel.firstRow) + j) * channel.blockWidth;
            for (std::uint32_t i = 0; i < channel.width; ++i) {
                const double x = (static_cast<double>(channel.firstColumn) + i) * channel.blockWidth;
                // Applies [a, b, c, d, e, f] as x' = a*x + b*y + e and y' = c*x + d*y + f. For
                // example, [1, 0, 0, 1, 10, 20] moves (32, 80) to (42, 100).
                for (const double value : {m[0] * x + m[1] * y + m[4], m[2] * x + m[3] * y + m[5]}) {
                    // Written as a negated comparison so that NaN fails as well. Finite
                    // coefficients can still overflow to infinity, and adding opposite infinities
                    // gives NaN.
                    if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
                        affine->Fail("gives a point beyond the 32-bit float range at column " + std::to_string(i)
                                     + ", row " + std::to_string(j));
                    }
                    transform.points.push_back(static_cast<float>(value));
                }
            }
        }
        return transform;
    }
    const auto points = raw->Array();
    // The points must fill the grid exactly; a table of another length would no longer match the
    // channel's width and height.
    if (points.size() != count) {
        raw->Fail("has " + std::to_string(points.size()) + " points; width x height is " + std::to_string(count));
    }
    for (const auto& point : points) {
        const auto xy = point.Array();
        if (xy.size() != 2) {
            point.Fail("must be an array [x, y]");
        }
        transform.points.push_back(xy[0].Float());
        transform.points.push_back(xy[1].Float());
    }
    return transform;
}

// Reads one channel. The geometry comes before the transforms, because ParseDewarpTransform uses
// it to compute the points and to size the table.
DewarpChannel ParseDewarpChannel(const Node& node)
{
    const auto& fields =
        node.Object({"channel", "block_width", "first_column", "first_row", "width", "height", "transforms"});
    // Returns the node for a key that must be there, or fails with the path the key would have
    // had.
    const auto required = [&](std::string_view key) {
        auto found = node.Find(fields, key);
        if (!found) {
            node.FailAt(node.Path() + "." + std::string(key), "missing");
        }
        return *found;
    };
    DewarpChannel channel;
    const auto number = required("channel");
    channel.number = number.Integer<std::int32_t>();
    // The device counts its dewarp channels from 1.
    if (channel.number < 1) {
        number.Fail("must be 1 or more");
    }
    if (const auto blockWidth = node.Find(fields, "block_width")) {
        channel.blockWidth = blockWidth->Integer<std::uint16_t>();
        // A block width of 0 would put all grid positions of an affine transform at (0, 0).
        if (channel.blockWidth == 0) {
            blockWidth->Fail("must be 1 or more");
        }
    }
    if (const auto firstColumn = node.Find(fields, "first_column")) {
        channel.firstColumn = firstColumn->Integer<std::uint16_t>();
    }
    if (const auto firstRow = node.Find(fields, "first_row")) {
        channel.firstRow = firstRow->Integer<std::uint16_t>();
    }
    channel.width = required("width").Integer<std::uint32_t>();
    channel.height = required("height").Integer<std::uint32_t>();
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32. The check comes before any
    // transform is read, so it also limits how much memory the tables reserve. A width or height
    // of 0 gives 0 and is refused.
    const auto count = std::uint64_t{channel.width} * channel.height;
    if (count < 1 || count > kDewarpMaxPoints) {
        node.Fail("width x height is " + std::to_string(count) + "; must be 1.." + std::to_string(kDewarpMaxPoints));
    }
    const auto transforms = required("transforms");
    for (const auto& item : transforms.Array()) {
        channel.transforms.push_back(ParseDewarpTransform(item, channel));
    }
    // The service starts each channel at index 0 of this list, so there must be at least one
    // entry.
    if (channel.transforms.empty()) {
        transforms.Fail("must list at least one transform");
    }
    return channel;
}

// Reads the dewarp section. The channels come first, since the changes are checked against their
// numbers.
DewarpPlan ParseDewarp(const Node& node)
{
    const auto& fields = node.Object({"channels", "changes", "refuse_create_socket"});
    DewarpPlan plan;
    const auto channels = node.Find(fields, "channels");
    if (!channels) {
        node.FailAt(node.Path() + ".channels", "missing");
    }
    std::set<std::int32_t> numbers;
    for (const auto& item : channels->Array()) {
        plan.channels.push_back(ParseDewarpChannel(item));
        // The duplicate is found only after the whole entry is parsed, so errors inside that entry
        // are reported first.
        if (!numbers.insert(plan.channels.back().number).second) {
            item.FailAt(item.Path() + ".channel", "names the same channel as an earlier entry");
        }
    }
    if (const auto changes = node.Find(fields, "changes")) {
        // Changes may stand in any order and may repeat a channel; they are stored as written.
        for (const auto& item : changes->Array()) {
            const auto& change = item.Object({"after_ms", "channel"});
            const auto afterMs = item.Find(change, "after_ms");
            const auto channel = item.Find(change, "channel");
            if (!afterMs) {
                item.FailAt(item.Path() + ".after_ms", "missing");
            }
            if (!channel) {
                item.FailAt(item.Path() + ".channel", "missing");
            }
            DewarpChange entry{afterMs->Integer<std::uint32_t>(), channel->Integer<std::int32_t>()};
            // A change for an unlisted channel would have no transforms to switch between, so it
            // is refused while the path is still known.
            if (numbers.count(entry.channel) == 0) {
                channel->Fail("is not a channel listed in dbus.dewarp.channels");
            }
            plan.changes.push_back(entry);
        }
    }
    if (const auto refuse = node.Find(fields, "refuse_create_socket")) {
        plan.refuseCreateSocket = refuse->Integer<std::uint32_t>();
    }
    return plan;
}

} // namespace

// Parses text into a plan; source is used just as a label in errors. The top level accepts keys
// other than "dbus", whereas the object under "dbus" refuses unknown ones.
ServicesPlan ParseServicesScenario(const std::string& text, const std::string& source)
{
    const auto root = ParseJson(text, source);
    const Node top(root, "", source);
    const auto* object = root.if_object();
    if (object == nullptr) {
        top.Fail("must be an object");
    }
    ServicesPlan plan;
    const auto dbus = top.Find(*object, "dbus");
    // A scenario without "dbus" is valid and gives a default plan.
    if (!dbus) {
        return plan;
    }
    const auto& fields = dbus->Object({"optics", "channels", "stitching", "dewarp", "names", "reply_delay_ms"});
    // Being present is what counts: "optics": [] serves an object manager with no objects, while
    // leaving the key out serves none and does not claim its name. The same goes for "channels".
    if (const auto optics = dbus->Find(fields, "optics")) {
        plan.optics = ParseOptics(*optics);
    }
    if (const auto channels = dbus->Find(fields, "channels")) {
        plan.channels = ParseChannels(*channels);
    }
    if (const auto stitching = dbus->Find(fields, "stitching")) {
        plan.stitching = stitching->Boolean();
    }
    if (const auto dewarp = dbus->Find(fields, "dewarp")) {
        plan.dewarp = ParseDewarp(*dewarp);
    }
    if (const auto names = dbus->Find(fields, "names")) {
        // Starts with the four service names, so an extra name can never collide with them, even
        // when the scenario leaves that service out.
        std::set<std::string> owned{kOpticsService, kVideoService, kStitchingService, kDewarpService};
        for (const auto& item : names->Array()) {
            auto name = item.String();
            // Unique names (":1.5") belong to the bus, not to a service.
            if (name.empty() || name[0] == ':' || sd_bus_service_name_is_valid(name.c_str()) <= 0) {
                item.Fail("is not a valid well-known bus name");
            }
            // The bus refuses a second request for a name this connection already owns, so a
            // repeat would otherwise stop the startup.
            if (!owned.insert(name).second) {
                item.Fail("is already owned by another entry or service");
            }
            plan.names.push_back(std::move(name));
        }
    }
    if (const auto delay = dbus->Find(fields, "reply_delay_ms")) {
        plan.replyDelayMs = delay->Integer<std::uint32_t>();
    }
    return plan;
}

// Reads the whole file into memory and parses it, with the file name as the label for errors.
ServicesPlan LoadServicesScenario(const std::string& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        // errno is read at once, before another call can change it.
        throw ScenarioError(file + ": cannot open: " + std::strerror(errno));
    }
    std::ostringstream text;
    // An empty file sets the fail bit on text and not the bad bit on stream, so it passes the
    // check below and reaches the parser as empty text.
    text << stream.rdbuf();
    if (stream.bad()) {
        throw ScenarioError(file + ": cannot read");
    }
    return ParseServicesScenario(text.str(), file);
}

} // namespace SimDbus
