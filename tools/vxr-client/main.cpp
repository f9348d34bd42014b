// The client host: loads the image-pipeline plugin in the library role, connects to the
// daemon, prints its graph, subscribes to edges and maps points along a path and back.
#include "ClientOptions.hpp"

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/EventSystem/IEventListener.hpp"
#include "Common/TransformSystem/TransformTypePassThrough.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace VXR::Tools::Client {

namespace {

using Clock = std::chrono::steady_clock;
using Event::Transform::DataRegistered;
using GraphSystem::EdgeID;
using GraphSystem::NodeID;
using PluginSystem::Library::ClientHost;

// Counts the records stored per edge, so waits need no polling.
class DataWatch final : public EventSystem::IEventListener<DataRegistered> {
public:
    // The lock is released before the waiters are woken, so they do not run straight into a mutex
    // that is still held.
    void OnEvent(const DataRegistered& event) override
    {
        {
            const std::lock_guard lock(m_Mutex);
            ++m_Counts[event.edge];
        }
        m_Changed.notify_all();
    }

    // An edge without a record counts as 0, and asking does not add an entry.
    std::size_t Count(const EdgeID& edge)
    {
        const std::lock_guard lock(m_Mutex);
        const auto it = m_Counts.find(edge);
        return it == m_Counts.end() ? 0 : it->second;
    }

    // The count must be exceeded, not just reached: after one record, WaitBeyond(edge, 1) returns
    // on the second. A record that came before the call satisfies it at once, even past the
    // deadline, since the condition is tested first. The deadline is a point in time, so several
    // waits can share one.
    bool WaitBeyond(const EdgeID& edge, std::size_t count, Clock::time_point deadline)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_until(lock, deadline, [&] {
            const auto it = m_Counts.find(edge);
            return it != m_Counts.end() && it->second > count;
        });
    }

private:
    // Guards m_Counts, which is written by the event callback and read by the waiting thread.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::unordered_map<EdgeID, std::size_t> m_Counts;
};

// Registered on the core thread for the life of the object.
class WatchRegistration {
public:
    WatchRegistration(ClientHost& host, DataWatch& watch) : m_Host(host), m_Watch(watch)
    {
        m_Host.GetCore().Invoke([this] { m_Host.GetEventManager().AddEventListener<DataRegistered>(&m_Watch); });
    }
    ~WatchRegistration()
    {
        m_Host.GetCore().Invoke([this] { m_Host.GetEventManager().RemoveEventListener<DataRegistered>(&m_Watch); });
    }
    // A copy would remove the same listener a second time when it is destroyed.
    WatchRegistration(const WatchRegistration&) = delete;
    WatchRegistration& operator=(const WatchRegistration&) = delete;

private:
    ClientHost& m_Host;
    DataWatch& m_Watch;
};

std::string ShortTypeName(ClientHost& host, std::uint64_t type)
{
    // The host's own type: no plugin registers it.
    if (type == Core::TypeHash<TransformSystem::TransformTypePassThrough>()) {
        return "TransformTypePassThrough";
    }
    // The handlers are looked up on the core thread, and the name comes back by value, so nothing
    // refers to the table after the call.
    const std::string name = host.GetCore().Invoke([&] {
        const auto& handlers = host.GetTransformTypeManager().GetTransformTypeHandlers();
        const auto it = handlers.find(type);
        return it == handlers.end() ? std::string("unknown type ") + std::to_string(type)
                                    : it->second->GetTransformTypeName();
    });
    // The search for the last "::" starts at the template bracket, so scopes inside template
    // arguments are not cut at. "VXR::ImagePipeline::TransformTypeTable<33024, 1>" becomes
    // "TransformTypeTable<33024, 1>". Without a bracket the whole name is searched, and a name
    // without a scope stays as it is.
    const auto scope = name.rfind("::", name.find('<'));
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

// A stream of its own keeps the fixed notation from leaking into std::cout. Coordinates from 0 to
// 1 give 20 characters, which fits the 26-character columns of the mapping table.
std::string Text(const Coordinate::Cartesian2D& p)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(6) << "(" << p.x << ", " << p.y << ")";
    return text.str();
}

void PrintGraph(ClientHost& host, const GraphSystem::TransformGraph& graph)
{
    // Going through ordered maps sorts the rows by their text, so the output does not depend on
    // the order in which the graph stores its nodes and edges.
    std::map<std::string, std::string> nodes;
    for (const auto& [node, resolution] : graph.GetNodes()) {
        nodes[node.ToString()] = resolution ? std::to_string(resolution->width) + "x" + std::to_string(resolution->height)
                                            : std::string("no resolution");
    }
    std::map<std::string, std::string> edges;
    for (const auto& [edge, type] : graph.GetEdges()) {
        edges[edge.ToString()] = ShortTypeName(host, type);
    }
    std::cout << "Graph: " << nodes.size() << " nodes, " << edges.size() << " edges\n";
    for (const auto& [node, resolution] : nodes) {
        std::cout << "  node  " << std::left << std::setw(30) << node << resolution << "\n";
    }
    for (const auto& [edge, type] : edges) {
        std::cout << "  edge  " << std::left << std::setw(30) << edge << type << "\n";
    }
}

// The graph's edges an argument names, in both directions when asked; empty when it names none.
std::vector<EdgeID> FindEdges(const GraphSystem::TransformGraph& graph, const EdgeArgument& argument)
{
    std::vector<EdgeID> found;
    for (const auto& [edge, type] : graph.GetEdges()) {
        const std::string src = edge.GetSrcNodeID().ToString();
        const std::string dst = edge.GetDstNodeID().ToString();
        // Names are compared whole, index included. For "yuv<->encoded" the second test also
        // accepts the edge from encoded to yuv; if the graph has just one of the two, the result
        // holds just that one.
        if ((src == argument.src && dst == argument.dst) ||
            (argument.bothWays && src == argument.dst && dst == argument.src)) {
            found.push_back(edge);
        }
    }
    std::sort(found.begin(), found.end(), [](const EdgeID& a, const EdgeID& b) { return a.ToString() < b.ToString(); });
    return found;
}

std::optional<NodeID> FindNode(const GraphSystem::TransformGraph& graph, const std::string& name)
{
    for (const auto& [node, resolution] : graph.GetNodes()) {
        if (node.ToString() == name) {
            return node;
        }
    }
    return std::nullopt;
}

// One run of the program, from loading the plugin to its exit status. The options are held by
// reference and must outlive the object. The watch counts arriving records, and both the waits for
// first data and the waits for updates are built on those counts.
class Client {
public:
    explicit Client(const ClientOptions& options) : m_Options(options) {}

    int Run()
    {
        m_Host.LoadPlugin(m_Options.plugin.empty() ? std::string(IMAGEPIPELINE_PLUGIN) : m_Options.plugin);
        m_Host.SetUpPlugin();
        // The steps that can fail live in a function of their own, so each of their early returns
        // still passes through the unsubscribing and the plugin's teardown below. The listener is
        // already gone by then, as it belongs to that function's scope.
        const int status = RunWithPlugin();
        for (const auto id : m_Subscriptions) {
            m_Host.Unsubscribe(id);
        }
        m_Host.TearDownPlugin();
        return status;
    }

private:
    int RunWithPlugin()
    {
        // Registered before connecting, so that the very first record is counted, and removed
        // again on every way out of this function.
        const WatchRegistration registration(m_Host, m_Watch);
        try {
            // There are two kinds of failure: false means that no graph was obtained, while an
            // exception carries a system error, such as a socket path that does not exist.
            if (!m_Host.ConnectToDaemon(m_Options.socket, m_Options.timeout)) {
                std::cerr << "vxr-client: no graph from a daemon on " << m_Options.socket << "\n";
                return 1;
            }
        } catch (const boost::system::system_error& e) {
            std::cerr << "vxr-client: no daemon on " << m_Options.socket << ": " << e.code().message() << "\n";
            return 1;
        }
        // Edges, types and nodes are all looked up through this one pointer from here on, so they
        // match the graph that is printed next.
        m_Graph = m_Host.GetGraph();
        PrintGraph(m_Host, *m_Graph);
        if (!SubscribeAll()) {
            return 1;
        }
        // Without --map the run is complete once the subscriptions have their data.
        if (!m_Options.map) {
            return 0;
        }
        const auto from = FindNode(*m_Graph, m_Options.map->first);
        const auto to = FindNode(*m_Graph, m_Options.map->second);
        if (!from || !to) {
            // If both nodes are unknown, the message names the first.
            std::cerr << "vxr-client: the graph has no node " << (from ? m_Options.map->second : m_Options.map->first)
                      << "\n";
            return 1;
        }
        std::vector<Coordinate::Cartesian2D> before;
        int status = MapBothWays(*from, *to, before);
        // A way back beyond the tolerance (status 3) ends the run here as well, before any
        // waiting.
        if (status != 0 || m_Options.waitUpdates.empty()) {
            return status;
        }
        if (!WaitForUpdates()) {
            return 1;
        }
        std::vector<Coordinate::Cartesian2D> after;
        status = MapBothWays(*from, *to, after);
        // Only a failed mapping leaves nothing to compare. After status 3 the second list is
        // complete, so the moved points are still counted before that status is returned.
        if (status == 1) {
            return status;
        }
        std::size_t mapped = 0;
        std::size_t moved = 0;
        for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
            // Dropped points are NaN on both sides.
            if (!std::isnan(before[i].x) && !std::isnan(after[i].x)) {
                ++mapped;
                // Any difference counts as a move, however small. With five points of which one
                // was dropped, the line below reads "of 4".
                moved += before[i].x != after[i].x || before[i].y != after[i].y ? 1 : 0;
            }
        }
        std::cout << "  " << moved << " of " << mapped << " mapped points moved with the new data\n";
        return status;
    }

    bool SubscribeAll()
    {
        // The list is complete before the first subscription is made, so a misspelt edge ends the
        // run without having subscribed to anything. An edge that is named twice stays in the list
        // twice.
        std::vector<EdgeID> edges;
        if (m_Options.subscribeAll) {
            for (const auto& [edge, type] : m_Graph->GetEdges()) {
                edges.push_back(edge);
            }
            std::sort(edges.begin(), edges.end(), [](const EdgeID& a, const EdgeID& b) { return a.ToString() < b.ToString(); });
        }
        for (const auto& argument : m_Options.subscriptions) {
            const auto found = FindEdges(*m_Graph, argument);
            if (found.empty()) {
                std::cerr << "vxr-client: the graph has no edge " << argument.text << "\n";
                return false;
            }
            edges.insert(edges.end(), found.begin(), found.end());
        }
        if (edges.empty()) {
            return true;
        }
        std::cout << "Subscriptions:\n";
        // One deadline covers the data of all edges together, so many silent edges cannot add up
        // their timeouts. The Subscribe call below, in contrast, gets the full timeout for each
        // edge.
        const auto deadline = Clock::now() + m_Options.timeout;
        const std::uint64_t passThrough = Core::TypeHash<TransformSystem::TransformTypePassThrough>();
        for (const auto& edge : edges) {
            const std::uint64_t type = m_Graph->GetTransformTypeID(edge).value_or(0);
            const auto id = m_Host.Subscribe(edge, m_Options.timeout);
            // The row is left open here; the outcome below completes it.
            std::cout << "  " << std::left << std::setw(30) << edge.ToString() << std::setw(36)
                      << ShortTypeName(m_Host, type);
            if (!id) {
                std::cout << "refused\n";
                return false;
            }
            // The id is kept before waiting for data, so Run releases the subscription even if the
            // data never comes.
            m_Subscriptions.push_back(*id);
            // A pass-through edge carries no data.
            if (type == passThrough) {
                std::cout << "no data needed\n";
            } else if (m_Watch.WaitBeyond(edge, 0, deadline)) {
                std::cout << "data received\n";
            } else {
                std::cout << "no data in time\n";
                return false;
            }
        }
        return true;
    }

    bool WaitForUpdates()
    {
        // The current counts of all edges are taken before the line below is printed. An update
        // triggered by that line therefore always lies beyond them, however fast it arrives.
        std::vector<std::pair<EdgeID, std::size_t>> waits;
        for (const auto& argument : m_Options.waitUpdates) {
            const auto found = FindEdges(*m_Graph, argument);
            if (found.empty()) {
                std::cerr << "vxr-client: the graph has no edge " << argument.text << "\n";
                return false;
            }
            for (const auto& edge : found) {
                waits.emplace_back(edge, m_Watch.Count(edge));
            }
        }
        std::cout << "Waiting for new data on";
        for (const auto& [edge, count] : waits) {
            // The loop binds by reference, so comparing addresses recognises the first entry,
            // which gets no comma.
            std::cout << (&edge == &waits.front().first ? " " : ", ") << edge.ToString();
        }
        // Whoever fires the update waits for this line.
        std::cout << std::endl;
        const auto deadline = Clock::now() + m_Options.timeout;
        // Waiting one edge after the other loses nothing: an update that arrives out of turn has
        // already raised its count, and its wait then returns at once.
        for (const auto& [edge, count] : waits) {
            if (!m_Watch.WaitBeyond(edge, count, deadline)) {
                std::cerr << "vxr-client: no new data on " << edge.ToString() << " in time\n";
                return false;
            }
        }
        std::cout << "New data received\n";
        return true;
    }

    // One call per point, so a point the data cannot map shows as dropped in its own row.
    bool MapPoint(const NodeID& from, const NodeID& to, const Coordinate::Cartesian2D& point,
        std::optional<Coordinate::Cartesian2D>& mapped, std::vector<EdgeID>& path)
    {
        ClientHost::Points out;
        // The double braces make one set with one point. False means that the call itself failed;
        // a dropped point is a success with an empty result, and the caller has to tell the two
        // apart.
        if (!m_Host.TransformPoints(from, to, {{point}}, out, &path)) {
            return false;
        }
        mapped.reset();
        if (!out.empty() && !out.front().empty()) {
            mapped = out.front().front();
        }
        return true;
    }

    static void PrintPath(const char* title, const std::vector<EdgeID>& path)
    {
        std::cout << "  " << title;
        for (const auto& edge : path) {
            std::cout << (&edge == &path.front() ? "" : ", ") << edge.ToString();
        }
        std::cout << (path.empty() ? "no edges\n" : "\n");
    }

    // 0, 1 when a mapping failed, 3 when a way back missed its point.
    int MapBothWays(const NodeID& from, const NodeID& to, std::vector<Coordinate::Cartesian2D>& there)
    {
        std::vector<EdgeID> forward;
        std::vector<EdgeID> backward;
        std::vector<std::optional<Coordinate::Cartesian2D>> ahead;
        std::vector<std::optional<Coordinate::Cartesian2D>> back;
        // All points are mapped before anything is printed, so a failure leaves no half-finished
        // table. Both lists get one entry per point, even for dropped ones, and so keep the
        // indices of m_Options.points. A point dropped on the way there has nothing to send back,
        // so its return is skipped.
        for (const auto& point : m_Options.points) {
            std::optional<Coordinate::Cartesian2D> mapped;
            std::optional<Coordinate::Cartesian2D> returned;
            if (!MapPoint(from, to, point, mapped, forward) ||
                (mapped && !MapPoint(to, from, *mapped, returned, backward))) {
                std::cerr << "vxr-client: mapping between " << from.ToString() << " and " << to.ToString()
                          << " failed (are the edges of both ways subscribed?)\n";
                return 1;
            }
            ahead.push_back(mapped);
            back.push_back(returned);
        }
        std::cout << "Mapping " << from.ToString() << " -> " << to.ToString() << " and back\n";
        PrintPath("forward:  ", forward);
        PrintPath("backward: ", backward);
        std::cout << "  " << std::left << std::setw(26) << from.ToString() << std::setw(26) << to.ToString()
                  << std::setw(26) << ("back at " + from.ToString()) << "distance\n";
        // Only points that made it both ways can raise this. If every point is dropped it stays 0
        // and the result is a success.
        double worst = 0;
        there.clear();
        for (std::size_t i = 0; i < ahead.size(); ++i) {
            const auto& point = m_Options.points[i];
            std::cout << "  " << std::left << std::setw(26) << Text(point);
            if (!ahead[i]) {
                std::cout << "dropped\n";
                // The placeholder keeps the list in step with the points, and its NaN is what the
                // comparison after an update uses to skip the point.
                there.push_back({NAN, NAN});
                continue;
            }
            there.push_back(*ahead[i]);
            std::cout << std::setw(26) << Text(*ahead[i]);
            if (!back[i]) {
                std::cout << "dropped\n";
                continue;
            }
            // The distance is in normalised units: a point (0.5, 0.5) that returns as (0.5003,
            // 0.5004) is off by 0.0005, which is within the default 0.001.
            const double distance = std::hypot(back[i]->x - point.x, back[i]->y - point.y);
            worst = std::max(worst, distance);
            std::cout << std::setw(26) << Text(*back[i]) << std::scientific << std::setprecision(1) << distance
                      << std::defaultfloat << "\n";
        }
        // std::defaultfloat resets the notation but not the precision, so the tolerance is printed
        // with one significant digit: 0.001 stays "0.001" and 0 reads "0".
        std::cout << "  largest distance of a way back: " << std::scientific << std::setprecision(1) << worst
                  << std::defaultfloat << (worst <= m_Options.tolerance ? " (within " : " (BEYOND ")
                  << m_Options.tolerance << ")\n";
        return worst <= m_Options.tolerance ? 0 : 3;
    }

    const ClientOptions& m_Options;
    ClientHost m_Host;
    DataWatch m_Watch;
    ClientHost::GraphSnapshot m_Graph;
    // The ids of the granted subscriptions, in the order they were made, for Run to release.
    std::vector<std::uint32_t> m_Subscriptions;
};

} // namespace

} // namespace VXR::Tools::Client

// Maps the ways a run can end to the documented exit statuses. ParseOptions has already printed
// its message when it returns nothing, so only the status 2 is left to give.
int main(int argc, char** argv)
{
    bool help = false;
    const auto options = VXR::Tools::Client::ParseOptions(argc, argv, help);
    if (!options) {
        return 2;
    }
    // Tested before the options are used, since --help cuts the parsing short.
    if (help) {
        std::cout << VXR::Tools::Client::Usage();
        return 0;
    }
    // Whatever the client does not handle itself, such as a plugin that throws while loading, ends
    // as a one-line message and status 1.
    try {
        VXR::Tools::Client::Client client(*options);
        return client.Run();
    } catch (const std::exception& e) {
        std::cerr << "vxr-client: " << e.what() << "\n";
        return 1;
    }
}
