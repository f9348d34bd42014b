/*
 * Turns the command line into one record of options, or into a message and the usage text on
 * standard error. ParseOptions walks the arguments as pairs of option and value and gives each
 * value to a small parser that reports malformed text by its result; the first bad one ends the
 * walk. Checks that span several options, and the default points, come after the loop, so the
 * order of the options does not matter to them. Nothing here knows the graph: whether a named node
 * or edge exists is found out by the client once it is connected.
 */
#include "ClientOptions.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace VXR::Tools::Client {

namespace {

// The defaults in this text repeat the initialisers of ClientOptions, and the exit statuses repeat
// what main and Client return, so they have to be changed together.
constexpr const char* kUsage =
    "Usage: vxr-client [OPTIONS]\n"
    "\n"
    "Loads the image-pipeline plugin in the library role, connects to the daemon, prints its\n"
    "transform graph, subscribes to edges and maps points between coordinate spaces.\n"
    "\n"
    "  --socket PATH         the daemon's socket (default: /tmp/vxr-daemon.sock)\n"
    "  --plugin LIBRARY      the plugin library to load (default: the one built with this program)\n"
    "  --subscribe EDGE      subscribe to EDGE and wait for its data; EDGE is SRC->DST, or SRC<->DST\n"
    "                        for both directions, with nodes as the graph prints them (yuv[0]; the\n"
    "                        [0] may be left out), or \"all\"; may be given more than once\n"
    "  --map FROM:TO         map the points from node FROM to node TO, then the results back\n"
    "                        (the edges of both paths must be subscribed)\n"
    "  --point X,Y           a point to map, in normalised coordinates (0..1); may be given more\n"
    "                        than once (default: the centre and four points towards the corners)\n"
    "  --wait-update EDGE    after mapping, wait until EDGE receives new data, then map again;\n"
    "                        EDGE as for --subscribe, without \"all\"\n"
    "  --timeout SECONDS     how long to wait for the graph, data and updates (default: 10)\n"
    "  --tolerance D         the largest distance allowed between a point and its way back\n"
    "                        (default: 0.001); a larger one ends with exit status 3\n"
    "  --help                show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the daemon, a subscription, data or a mapping failed,\n"
    "2 for wrong arguments, 3 when a way back missed its point by more than the tolerance.\n";

std::optional<EdgeArgument> ParseEdge(const std::string& text)
{
    EdgeArgument edge;
    edge.text = text;
    // The longer arrow is looked for first because "<->" contains "->": in "yuv<->encoded" a
    // search for "->" would match at 4 and leave "yuv<" as the source. Found at 3 with width 3, it
    // gives yuv and encoded.
    std::string::size_type arrow = text.find("<->");
    std::string::size_type width = 3;
    edge.bothWays = arrow != std::string::npos;
    if (!edge.bothWays) {
        arrow = text.find("->");
        width = 2;
    }
    // Both sides need at least one character, so "->yuv" and "yuv->" are refused.
    if (arrow == std::string::npos || arrow == 0 || arrow + width >= text.size()) {
        return std::nullopt;
    }
    edge.src = NodeName(text.substr(0, arrow));
    edge.dst = NodeName(text.substr(arrow + width));
    return edge;
}

bool ParseNumber(const std::string& text, double& value)
{
    // strtod stops at the terminator of an empty string without an error, so the test at the end
    // would take it for a valid 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The whole text must have been used, which refuses "0.5x", and isfinite refuses "inf" and
    // "nan", which strtod accepts. Note that value is written even when the result is false.
    return *end == '\0' && errno == 0 && std::isfinite(value);
}

std::optional<Coordinate::Cartesian2D> ParsePoint(const std::string& text)
{
    const auto comma = text.find(',');
    Coordinate::Cartesian2D point;
    // The split is at the first comma, so "1,2,3" fails on its second half "2,3". The range is not
    // checked: 1.2 is accepted here and may show up as a dropped point later.
    if (comma == std::string::npos || !ParseNumber(text.substr(0, comma), point.x) ||
        !ParseNumber(text.substr(comma + 1), point.y)) {
        return std::nullopt;
    }
    return point;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    // For " yuv " first is 1 and last is 3, giving a length of 3. A text of blanks has no first
    // character and becomes empty.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

const char* Usage()
{
    return kUsage;
}

std::string NodeName(const std::string& text)
{
    // Blanks go first, so that "yuv " becomes "yuv[0]" and not "yuv [0]"; names are later compared
    // exactly with the graph's.
    const std::string name = Trim(text);
    return name.find('[') == std::string::npos ? name + "[0]" : name;
}

std::optional<ClientOptions> ParseOptions(int argc, char** argv, bool& help)
{
    ClientOptions options;
    // The result is nullopt, which converts to the return type of ParseOptions, so each error is
    // reported and returned in one statement.
    const auto fail = [](const std::string& what) {
        std::cerr << "vxr-client: " << what << "\n\n" << kUsage;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            // The walk ends here, before the default points are filled in and the final check is
            // made. The caller must therefore look at help before it uses the options.
            help = true;
            return options;
        }
        // Every option but --help takes a value, so a last argument without a successor is an
        // error whatever its name.
        if (i + 1 >= argc) {
            return fail(option.rfind("--", 0) == 0 ? option + " needs a value" : "unknown argument: " + option);
        }
        // The value is taken as it stands, even with a leading dash, so a point such as -0.1,0.5
        // gets through.
        const std::string value = argv[++i];
        if (option == "--socket") {
            options.socket = value;
        } else if (option == "--plugin") {
            options.plugin = value;
        } else if (option == "--subscribe" && value == "all") {
            // "all" has no arrow and ParseEdge would refuse it, so it is handled ahead of the
            // general case. For --wait-update it does end up there and is refused.
            options.subscribeAll = true;
        } else if (option == "--subscribe" || option == "--wait-update") {
            const auto edge = ParseEdge(value);
            if (!edge) {
                return fail("not an edge (SRC->DST or SRC<->DST): " + value);
            }
            (option == "--subscribe" ? options.subscriptions : options.waitUpdates).push_back(*edge);
        } else if (option == "--map") {
            const auto colon = value.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
                return fail("not a pair of nodes (FROM:TO): " + value);
            }
            options.map = std::pair{NodeName(value.substr(0, colon)), NodeName(value.substr(colon + 1))};
        } else if (option == "--point") {
            const auto point = ParsePoint(value);
            if (!point) {
                return fail("not a point (X,Y): " + value);
            }
            options.points.push_back(*point);
        } else if (option == "--timeout" || option == "--tolerance") {
            double number = 0;
            // The upper limit keeps the milliseconds below within range: 86400 · 1000 fits easily,
            // while converting a huge double to an integer would be undefined.
            if (!ParseNumber(value, number) || number < 0 || (option == "--timeout" && number > 86400)) {
                return fail("not a usable number for " + option + ": " + value);
            }
            if (option == "--timeout") {
                // Fractions of a millisecond are cut off: 0.1 gives 100 ms, 0.0005 gives 0.
                options.timeout = std::chrono::milliseconds(static_cast<long long>(number * 1000));
            } else {
                options.tolerance = number;
            }
        } else {
            return fail("unknown option: " + option);
        }
    }
    if (!options.waitUpdates.empty() && !options.map) {
        return fail("--wait-update maps again, so it needs --map");
    }
    // A single --point replaces all five defaults.
    if (options.points.empty()) {
        options.points = {{0.5, 0.5}, {0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}};
    }
    return options;
}

} // namespace VXR::Tools::Client
