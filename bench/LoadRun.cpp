// The daemon under load: client processes (bench_load_client) subscribed to the large-table and
// matrix edges while the simulated driver updates at a steady rate, each update changing both the
// matrix and the table; then the same again with one client stopped (SIGSTOP) once it has
// subscribed, so that its socket fills. For each run: the updates each client got against those
// played, whether every client ended with the newest record of every edge, the latency from the
// driver's notification to the client's cache, and the daemon's memory.
// Run by hand; it ends the clients, the daemon and the bus itself.
#include "PlayUpdate.hpp"
#include "SingleOpticScenario.hpp"
#include "UpdateMark.hpp"

#include "support/DaemonRun.hpp"
#include "support/DeviceServices.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VXR::ImagePipeline::Bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "Usage: bench_load [--seconds N] [--clients N] [--rate N] [--run normal|stalled|both] [--grace S]\n"
    "\n"
    "Runs the device's services, the daemon on the simulated single-optic camera and N client\n"
    "processes subscribed to its large-table and matrix edges, while the driver plays `rate`\n"
    "updates a second for `seconds` (each changes the matrix and the table). The stalled run\n"
    "stops one client with SIGSTOP once it has subscribed.\n"
    "\n"
    "  --seconds N  how long the updates play (default 60)\n"
    "  --clients N  how many client processes (default 64)\n"
    "  --rate N     updates a second (default 30)\n"
    "  --run WHICH  normal, stalled or both (default both)\n"
    "  --grace S    how long the clients may take for the last update (default 3)\n";

// The defaults are repeated in kUsage, so change both together. With them a run plays 60 * 30 =
// 1800 updates; both flags set means the normal run and then the stalled one.
struct Options {
    std::size_t seconds = 60;
    std::size_t clients = 64;
    std::size_t rate = 30;
    std::size_t grace = 3;
    bool normal = true;
    bool stalled = true;
};

// On Linux steady_clock is CLOCK_MONOTONIC, which all processes share, so these values can be
// subtracted from the times the clients report.
std::int64_t Nanoseconds(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Update i sets the matrix and the table to mark i + 1; the device starts at mark 0.
std::string MakeScenario(std::size_t updates)
{
    SingleOpticScenario scenario;
    // The initial state carries mark 0, which lets Collect tell a client's first record from the
    // data of a played update.
    scenario.SetInitial(SingleOpticScenario::Rotation(UpdateMark::Scale(0)));
    scenario.SetInitial(scenario.Straightening(UpdateMark::Shift(0)));
    boost::json::array list;
    list.reserve(updates);
    for (std::size_t i = 0; i < updates; ++i) {
        const auto mark = UpdateMark::OfUpdate(i);
        // The matrix first: its few bytes need not wait for the table's fan-out.
        list.push_back(SingleOpticScenario::Update(
            {SingleOpticScenario::Rotation(UpdateMark::Scale(mark)), scenario.Straightening(UpdateMark::Shift(mark))},
            {"trfm_rotate", "horizon_straightening"}));
    }
    return scenario.Text(std::move(list));
}

// The daemon is a child of this process (DaemonRun starts it), found by its program.
std::optional<pid_t> FindChild(const std::string& program)
{
    std::error_code error;
    // The links in /proc/PID/exe give a resolved path, so the wanted path has to be resolved too
    // before the two can be compared.
    const auto wanted = std::filesystem::canonical(program, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        // Entries such as "self" or "meminfo" do not start with a number and are no processes.
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The program name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one: in "12 (a) b) S 7" the state is S and the parent
        // is 7.
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        std::error_code ignored;
        // The parent is checked as well as the program, so a daemon that someone else started from
        // the same file is not taken for ours.
        if (parent == ::getpid() && std::filesystem::read_symlink(entry.path() / "exe", ignored) == wanted) {
            return pid;
        }
    }
    return std::nullopt;
}

// A "Vm..." line of the process's status, in KiB.
std::uint64_t StatusKiB(pid_t pid, std::string_view field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // True only when the line begins with the field, so the caller passes the name with its
        // colon, such as "VmRSS:".
        if (line.rfind(field, 0) == 0) {
            // strtoull skips the blanks and stops at the unit: "VmRSS:    2048 kB" gives 2048.
            return std::strtoull(line.c_str() + field.size(), nullptr, 10);
        }
    }
    // Also the answer when the process is gone and its status file cannot be opened.
    return 0;
}

// User and system time of the process so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // Skips the ')' and the blank after it, so the first word read is the state.
    std::istringstream fields(text.substr(close + 2));
    std::string skipped;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int field = 3; field < 14; ++field) {
        // Eleven turns, for fields 3 to 13, leave the stream just in front of utime.
        fields >> skipped;
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    // The kernel counts in clock ticks: at 100 ticks a second, 150 user and 50 system ticks make 2
    // seconds.
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double MiB(std::uint64_t kib)
{
    return static_cast<double>(kib) / 1024.0;
}

// What one client reported for one edge.
struct EdgeReport {
    std::string kind;
    std::string name;
    // Update mark and arrival, in the order the records were stored.
    std::vector<std::pair<std::int64_t, std::int64_t>> records;
};

// This process's side of one client. pid and input belong to the thread that owns the Fleet; once
// the reader runs, it alone changes the rest, under the mutex. `ended` means the report came
// through to its last line, `closed` that the output pipe is done, so closed without ended is a
// client that died or was killed. -1 stands for no process or no descriptor.
struct ClientProcess {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string partial;
    bool ready = false;
    bool ended = false;
    bool closed = false;
    std::vector<EdgeReport> edges;
};

// The client processes and the thread that reads what they print, all of them at once so that
// none ever waits on a full pipe.
class Fleet {
public:
    Fleet(std::size_t count, const std::string& socket)
    {
        m_Clients.resize(count);
        const std::string program = VXR_LOAD_CLIENT;
        // argv points into these strings, so they have to outlive the loop. Both are built before
        // the first fork, which leaves the child nothing to allocate between fork and execv.
        std::vector<std::string> words{program, "--socket", socket};
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (auto& client : m_Clients) {
            int in[2];
            int out[2];
            // Close-on-exec keeps a client from inheriting the pipe ends of the others. If another
            // client held a copy of the write end, closing `input` would not bring this one the
            // end of its standard input. The dup2 copies below do not carry the flag and survive
            // execv.
            if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
                std::cerr << "bench_load: pipe2 failed: " << std::strerror(errno) << "\n";
                // Never started, so the reader and the waits pass over it; it is not ready either,
                // which makes WaitReady return false.
                client.closed = true;
                continue;
            }
            // If fork fails, the branch below is not taken, the parent closes the only write end
            // of `out`, and the reader soon sees the end of the stream and marks the client
            // closed.
            client.pid = fork();
            if (client.pid == 0) {
                dup2(in[0], STDIN_FILENO);
                dup2(out[1], STDOUT_FILENO);
                execv(program.c_str(), argv.data());
                // Reached only when execv failed. _exit skips the exit handlers and stream buffers
                // copied from the parent, which must not run twice.
                _exit(127);
            }
            ::close(in[0]);
            ::close(out[1]);
            client.input = in[1];
            client.output = out[0];
        }
        // Started last, so the loop above needs no lock. The vector keeps its size from here on,
        // and references into it stay valid.
        m_Reader = std::thread([this] { Read(); });
    }
    ~Fleet()
    {
        // Covers the early returns in Run as well: a run that fails halfway still stops and reaps
        // its clients.
        Stop();
    }
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    std::size_t Size() const { return m_Clients.size(); }
    // Ask before Stop, which resets the pid to -1.
    pid_t Pid(std::size_t client) const { return m_Clients[client].pid; }

    // True once every client said it is ready; false as soon as one ended before that.
    bool WaitReady(std::chrono::seconds timeout)
    {
        std::unique_lock lock(m_Mutex);
        const auto done = [&] {
            return std::all_of(m_Clients.begin(), m_Clients.end(), [](const auto& c) { return c.ready || c.closed; });
        };
        // The wait ends when each client is either ready or closed, so a client that died early
        // does not hold it until the timeout.
        m_Changed.wait_for(lock, timeout, done);
        // Checked again without `closed`: with 63 clients ready and one dead the wait is over, but
        // the answer is false.
        return std::all_of(m_Clients.begin(), m_Clients.end(), [](const auto& c) { return c.ready; });
    }

    // Tells every client to stop and report, and waits for their reports and their ends.
    void Stop()
    {
        // Makes a second call do nothing, as when the destructor runs after Run has already called
        // Stop.
        if (!m_Reader.joinable()) {
            return;
        }
        for (auto& client : m_Clients) {
            if (client.pid > 0) {
                // A client halted by SIGSTOP could not notice that its input has ended; for a
                // running one the signal changes nothing.
                kill(client.pid, SIGCONT);
            }
            // The end of standard input is what tells a client to report and exit.
            if (client.input >= 0) {
                ::close(client.input);
                client.input = -1;
            }
        }
        {
            std::unique_lock lock(m_Mutex);
            // The lock is released while waiting, so the reader can go on storing the reports.
            const bool all = m_Changed.wait_for(lock, 60s, [&] {
                return std::all_of(m_Clients.begin(), m_Clients.end(), [](const auto& c) { return c.closed; });
            });
            if (!all) {
                std::cerr << "bench_load: clients did not report within 60 s; killing them\n";
                for (auto& client : m_Clients) {
                    if (!client.closed && client.pid > 0) {
                        // Death closes the client's end of the pipe, so the reader sees the end of
                        // the stream and the join below can return.
                        kill(client.pid, SIGKILL);
                    }
                }
            }
        }
        // From here on no other thread touches m_Clients, which is why Client and the loop below
        // take no lock.
        m_Reader.join();
        for (auto& client : m_Clients) {
            if (client.pid > 0) {
                int status = 0;
                // Collects the exit status so that no zombie stays behind. The pid is then
                // forgotten, because the system may give the number to another process.
                waitpid(client.pid, &status, 0);
                client.pid = -1;
            }
        }
    }

    // After Stop.
    const ClientProcess& Client(std::size_t client) const { return m_Clients[client]; }

private:
    void Read()
    {
        std::vector<pollfd> fds;
        std::vector<std::size_t> owners;
        // Both lists are built anew on each turn, since closed clients drop out; owners[k] is the
        // client behind fds[k].
        for (;;) {
            fds.clear();
            owners.clear();
            {
                const std::lock_guard lock(m_Mutex);
                for (std::size_t i = 0; i < m_Clients.size(); ++i) {
                    if (!m_Clients[i].closed) {
                        fds.push_back({m_Clients[i].output, POLLIN, 0});
                        owners.push_back(i);
                    }
                }
            }
            // All pipes are done, the normal end of the thread.
            if (fds.empty()) {
                return;
            }
            // No timeout is needed: a client that exits closes its pipe, and that wakes poll too.
            // After EINTR the revents are still zero, so the loop below skips every entry and the
            // next turn polls again.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                std::cerr << "bench_load: poll failed: " << std::strerror(errno) << "\n";
                return;
            }
            for (std::size_t k = 0; k < fds.size(); ++k) {
                if (fds[k].revents == 0) {
                    continue;
                }
                char buffer[1 << 16];
                // Read without the lock, so a waiting thread is not held up by it; the descriptor
                // is closed only by this thread.
                const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                const std::lock_guard lock(m_Mutex);
                auto& client = m_Clients[owners[k]];
                // Zero is the end of the stream, and an error other than EINTR is treated the same
                // way. Text without a final newline is not taken as a line.
                if (n <= 0) {
                    ::close(client.output);
                    client.output = -1;
                    client.closed = true;
                } else {
                    client.partial.append(buffer, static_cast<std::size_t>(n));
                    TakeLines(owners[k], client);
                }
                // Wakes WaitReady and Stop after each read, so they check their conditions against
                // the new state.
                m_Changed.notify_all();
            }
        }
    }

    void TakeLines(std::size_t index, ClientProcess& client)
    {
        // A read may end in the middle of a line: from "ready\nedg" the line "ready" is taken and
        // "edg" waits for the next read. The text is cut once, after the loop, because the views
        // handed to TakeLine point into it.
        std::size_t start = 0;
        for (std::size_t end; (end = client.partial.find('\n', start)) != std::string::npos; start = end + 1) {
            TakeLine(index, client, std::string_view(client.partial).substr(start, end - start));
        }
        client.partial.erase(0, start);
    }

    static void TakeLine(std::size_t index, ClientProcess& client, std::string_view line)
    {
        std::istringstream words{std::string(line)};
        std::string word;
        words >> word;
        if (word == "ready") {
            client.ready = true;
        } else if (word == "end") {
            client.ended = true;
        } else if (word == "edge") {
            std::size_t edge = 0;
            EdgeReport report;
            // std::ws drops the blank after the kind, and getline then takes the rest of the line,
            // so a name may contain spaces.
            words >> edge >> report.kind >> std::ws;
            std::getline(words, report.name);
            // Edges must arrive as 0, 1, 2 and so on, so that the number is also the index into
            // the vector; a line out of turn is dropped.
            if (edge == client.edges.size()) {
                client.edges.push_back(std::move(report));
            }
        } else if (word == "record") {
            std::size_t edge = 0;
            std::int64_t mark = 0;
            std::int64_t ns = 0;
            // A record is kept only if all three numbers parse and its edge has been announced
            // before.
            if (words >> edge >> mark >> ns && edge < client.edges.size()) {
                client.edges[edge].records.emplace_back(mark, ns);
            }
        } else {
            // The host's own log lines.
            std::cerr << "client " << index << ": " << line << "\n";
        }
    }

    std::vector<ClientProcess> m_Clients;
    // Guards the fields the reader changes; m_Changed is notified after those changes.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::thread m_Reader;
};

// Samples the daemon's resident memory while the updates play.
class MemoryWatch {
public:
    explicit MemoryWatch(pid_t pid) : m_Pid(pid)
    {
        // Started in the constructor's body, when all the members it uses exist, whatever their
        // order of declaration.
        m_Thread = std::thread([this] {
            std::unique_lock lock(m_Mutex);
            // The first sample comes before the first wait, so there is at least one even if
            // Finish follows at once.
            do {
                m_Samples.push_back(StatusKiB(m_Pid, "VmRSS:"));
            } while (!m_Stop.wait_for(lock, 1s, [&] { return m_Done; }));
        });
    }
    ~MemoryWatch() { Finish(); }
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

    // One sample a second.
    std::vector<std::uint64_t> Finish()
    {
        if (m_Thread.joinable()) {
            {
                const std::lock_guard lock(m_Mutex);
                // Set under the lock, so the change cannot slip in between the thread's check of
                // m_Done and its going to sleep, where the wake-up would be lost.
                m_Done = true;
            }
            m_Stop.notify_all();
            m_Thread.join();
        }
        // The thread has been joined, so the samples can be read without the lock. A later call,
        // such as the destructor's, returns the same ones.
        return m_Samples;
    }

private:
    pid_t m_Pid;
    std::mutex m_Mutex;
    std::condition_variable m_Stop;
    bool m_Done = false;
    std::vector<std::uint64_t> m_Samples;
    std::thread m_Thread;
};

// The value nearest to the given share of the sorted list, without interpolation. It takes a copy
// because it sorts, and the caller's order stays as it was.
double Percentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Adding 0.5 rounds to the nearest index: for five values, share 0.5 gives 2.5, cut to 2, the
    // middle one, and share 1.0 gives 4.5, cut to 4, the last.
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// What the healthy clients got on one edge.
struct EdgeFigures {
    std::string kind;
    // Distinct updates per client, each client's count once.
    std::vector<std::size_t> delivered;
    // All records, repeats and unread ones included, unlike `delivered`, which counts an update
    // once per client.
    std::size_t records = 0;
    // The number of clients whose last record on this edge carries the newest mark.
    std::size_t newest = 0;
    // Records whose mark came as -1, and below that those whose mark is lower than the mark read
    // before them.
    std::size_t unread = 0;
    std::size_t backwards = 0;
    // Notification to cache, in milliseconds, for the first record of each update a client got.
    std::vector<double> latencies;
};

// The outcome of one run. `ran` stays false for a run that was not asked for; a non-empty
// `failure` means the figures stop at the point where it failed.
struct RunFigures {
    bool ran = false;
    std::string failure;
    std::size_t clients = 0;
    // The number planned, seconds times rate, set before the first update is played.
    std::size_t published = 0;
    std::map<std::string, EdgeFigures> edges;
    // One line for each client without a full report and for each edge that does not end with the
    // newest record; any entry makes the program return 1.
    std::vector<std::string> stale;
    std::vector<std::string> stalledClient;
    // The memory figures are in KiB and turned into MiB only for printing.
    std::uint64_t rssServing = 0;
    std::uint64_t rssSubscribed = 0;
    std::uint64_t peak = 0;
    std::vector<std::uint64_t> rss;
    double scheduleLagMs = 0;
    double playedSeconds = 0;
    double daemonCpu = 0;
};

void Collect(const Fleet& fleet, std::optional<std::size_t> stalled, const std::vector<std::int64_t>& notified,
    RunFigures& figures)
{
    // Needs at least one update, since size() - 1 would wrap round for an empty list. With 1800
    // updates the newest mark is 1800.
    const auto newest = static_cast<std::int64_t>(UpdateMark::OfUpdate(notified.size() - 1));
    for (std::size_t c = 0; c < fleet.Size(); ++c) {
        const auto& client = fleet.Client(c);
        // Without the closing "end" the lists may be cut short, so nothing of this client is
        // counted; that goes for the stalled client too.
        if (!client.ended) {
            figures.stale.push_back("client " + std::to_string(c) + ": no report");
            continue;
        }
        for (const auto& edge : client.edges) {
            // One flag per update, for this client and edge alone, so an update that arrives twice
            // counts once.
            std::vector<bool> seen(notified.size(), false);
            std::size_t delivered = 0;
            std::int64_t last = -1;
            std::size_t backwards = 0;
            std::size_t unread = 0;
            std::vector<double> latencies;
            for (const auto& [mark, ns] : edge.records) {
                if (mark < 0) {
                    ++unread;
                    continue;
                }
                // Marks 3, 5, 4 count as one step back; the same mark twice counts as none. Unread
                // records leave `last` as it was.
                backwards += mark < last ? 1 : 0;
                last = mark;
                // Mark m belongs to update m - 1. For mark 0 the subtraction wraps round, and the
                // test below turns that record away before the value is used as an index.
                const auto update = static_cast<std::size_t>(mark) - 1;
                if (mark == 0 || update >= notified.size() || seen[update]) {
                    continue;
                }
                seen[update] = true;
                ++delivered;
                // Nanoseconds to milliseconds: a record stored 2,500,000 ns after its notification
                // gives 2.5.
                latencies.push_back(static_cast<double>(ns - notified[update]) / 1e6);
            }
            const std::string who = "client " + std::to_string(c) + " " + edge.kind + " " + edge.name;
            // The stalled client is described in its own line and kept out of the table, so its
            // long pause does not stretch the latencies of the healthy ones.
            if (stalled && c == *stalled) {
                figures.stalledClient.push_back(who + ": " + std::to_string(edge.records.size()) + " records, " +
                                                std::to_string(delivered) + " updates, last mark " +
                                                std::to_string(last) + " of " + std::to_string(newest));
                continue;
            }
            // Clients are merged by edge name; the first one to report an edge creates its entry
            // and adds to `delivered` at once, so that list is never empty.
            auto& figure = figures.edges[edge.name];
            figure.kind = edge.kind;
            figure.delivered.push_back(delivered);
            figure.records += edge.records.size();
            figure.unread += unread;
            figure.backwards += backwards;
            figure.latencies.insert(figure.latencies.end(), latencies.begin(), latencies.end());
            // The mark of the very last record, even when it is -1, while `last` skips unread
            // ones. An edge that ends on unreadable data therefore does not count as newest.
            const auto end = edge.records.empty() ? -1 : edge.records.back().first;
            if (end == newest) {
                ++figure.newest;
            } else {
                figures.stale.push_back(who + ": ends with mark " + std::to_string(end) + ", not " +
                                        std::to_string(newest));
            }
        }
    }
}

// Plays one whole run. The order of the local objects matters: they are destroyed in reverse, on
// early returns too, so the memory thread and the clients end before the daemon, the daemon before
// the services, and the directory goes last.
RunFigures Run(const Options& options, bool stall)
{
    RunFigures figures;
    figures.ran = true;
    figures.clients = options.clients;
    figures.published = options.seconds * options.rate;
    const auto fail = [&](std::string what) {
        figures.failure = std::move(what);
        return figures;
    };

    // mkdtemp writes the chosen name over the six X in place, so it needs a string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "vxr-load.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return fail("mkdtemp failed");
    }
    const std::filesystem::path dir = pattern;
    // Declared ahead of the services, the daemon and the clients, so the directory with their
    // sockets is removed only after they have ended.
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{dir};

    const std::string scenario = MakeScenario(figures.published);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the daemon is given its path.
    std::ofstream((dir / "scenario.json").string()) << scenario;
    const std::string control = (dir / "control.sock").string();
    const std::string socket = (dir / "daemon.sock").string();
    Testing::ServicesRun services(scenario);
    if (!services.Ready()) {
        return fail("the device services did not start: " + services.Errors());
    }
    // At the error level nothing more goes to the daemon's standard output once it serves.
    Testing::DaemonRun daemon(services.Address(), (dir / "scenario.json").string(), socket,
        Testing::DaemonRun::Environment{{"VXR_SIM_CONTROL", control}},
        std::vector<std::string>{"--log-level", "error"});
    if (!daemon.Serving()) {
        return fail("the daemon did not serve:\n" + daemon.StartOutput());
    }
    const auto pid = FindChild(VXR_DAEMON);
    if (!pid) {
        return fail("the daemon's process was not found");
    }
    // Taken before the first client starts, as the base for the growth that the subscriptions
    // bring.
    figures.rssServing = StatusKiB(*pid, "VmRSS:");

    Fleet fleet(options.clients, socket);
    if (!fleet.WaitReady(120s)) {
        return fail("not every client subscribed");
    }
    figures.rssSubscribed = StatusKiB(*pid, "VmRSS:");
    std::optional<std::size_t> stalled;
    if (stall) {
        // The last client, and only after all are ready, so that its subscriptions are in place
        // when it stops reading.
        stalled = fleet.Size() - 1;
        kill(fleet.Pid(*stalled), SIGSTOP);
    }

    // A steady schedule: an update that went out late does not move the ones after it.
    MemoryWatch memory(*pid);
    std::vector<std::int64_t> notified(figures.published);
    // Whole nanoseconds: 30 updates a second give 33,333,333. The rate must not be zero, which
    // Number and main see to.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / options.rate);
    const double cpuBefore = CpuSeconds(*pid);
    // A short lead, so that the first slot still lies ahead when the loop begins.
    const auto start = Clock::now() + 100ms;
    Clock::duration worstLag{};
    for (std::size_t i = 0; i < notified.size(); ++i) {
        const auto due = start + period * static_cast<std::int64_t>(i);
        std::this_thread::sleep_until(due);
        // Measured before the update is played, so it shows how late its start was, including any
        // overrun of the one before.
        worstLag = std::max(worstLag, Clock::now() - due);
        const auto at = PlayUpdate(control, i);
        if (!at) {
            return fail("the driver did not play update " + std::to_string(i));
        }
        // Index i holds the time of update i, the place where Collect looks up mark i + 1.
        notified[i] = Nanoseconds(*at);
    }
    figures.playedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read right after the last update and before the grace time, so it covers nearly the same
    // span as playedSeconds, by which Print divides it.
    figures.daemonCpu = CpuSeconds(*pid) - cpuBefore;
    figures.scheduleLagMs = std::chrono::duration<double, std::milli>(worstLag).count();
    // Gives the last update time to reach the clients; without it they could be stopped first and
    // be listed as not newest.
    std::this_thread::sleep_for(std::chrono::seconds(options.grace));
    figures.rss = memory.Finish();
    // The kernel's own high mark since the daemon started, so it also catches peaks between two
    // samples. It has to be read while the daemon still runs.
    figures.peak = StatusKiB(*pid, "VmHWM:");

    // The stalled client reads what its socket still holds before it is told to stop.
    if (stalled) {
        // Stop sends SIGCONT as well, but closes the input right after it, which would leave the
        // client no time to catch up.
        kill(fleet.Pid(*stalled), SIGCONT);
        std::this_thread::sleep_for(1s);
    }
    // Must come before Collect, which reads the clients without a lock.
    fleet.Stop();
    Collect(fleet, stalled, notified, figures);
    return figures;
}

// Formats in a stream of its own, so that the fixed notation and the precision do not stick to
// std::cout.
std::string Fixed(double value, int digits = 2)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

void Print(const char* name, const RunFigures& run)
{
    std::cout << "\n== " << name << " run: " << run.clients << " clients";
    if (!run.stalledClient.empty()) {
        std::cout << " (one stalled)";
    }
    std::cout << ", " << run.published << " updates published\n";
    // After a failure only the reason is printed, as the other figures may never have been filled
    // in.
    if (!run.failure.empty()) {
        std::cout << "FAILED: " << run.failure << "\n";
        return;
    }
    // CPU time over played time: 30 s in a 60 s run print as 50%. More than one busy thread can
    // take it past 100%.
    std::cout << "  updates played in " << Fixed(run.playedSeconds) << " s, latest start "
              << Fixed(run.scheduleLagMs) << " ms after its slot; daemon CPU " << Fixed(run.daemonCpu) << " s ("
              << Fixed(100 * run.daemonCpu / run.playedSeconds, 0) << "% of one core)\n";
    std::cout << "  " << std::left << std::setw(30) << "edge" << std::setw(8) << "kind" << std::setw(26)
              << "delivered min/med/max" << std::setw(10) << "newest" << std::setw(10) << "p50 ms" << std::setw(10)
              << "p99 ms" << std::setw(10) << "max ms" << "records\n";
    for (const auto& [edge, figure] : run.edges) {
        // A sorted copy gives the least, the median and the most. For an even count the median is
        // the upper of the middle two: index 32 of 64.
        auto delivered = figure.delivered;
        std::sort(delivered.begin(), delivered.end());
        const std::string counts = std::to_string(delivered.front()) + "/" +
                                   std::to_string(delivered[delivered.size() / 2]) + "/" +
                                   std::to_string(delivered.back()) + " of " + std::to_string(run.published);
        // setw holds for the next item only and is set for each column, while std::left stays.
        // Values with several parts are joined into one string first, or the width would apply to
        // the first part alone.
        std::cout << "  " << std::setw(30) << edge << std::setw(8) << figure.kind << std::setw(26) << counts
                  << std::setw(10) << (std::to_string(figure.newest) + "/" + std::to_string(delivered.size()))
                  << std::setw(10) << Fixed(Percentile(figure.latencies, 0.5)) << std::setw(10)
                  << Fixed(Percentile(figure.latencies, 0.99)) << std::setw(10)
                  << Fixed(Percentile(figure.latencies, 1.0)) << figure.records << "\n";
        if (figure.unread != 0 || figure.backwards != 0) {
            std::cout << "    " << figure.unread << " records of no update's data, " << figure.backwards
                      << " older than the record before them\n";
        }
    }
    if (run.stale.empty()) {
        std::cout << "  every healthy client ended with the newest record of every edge\n";
    }
    for (const auto& line : run.stale) {
        std::cout << "  NOT NEWEST: " << line << "\n";
    }
    for (const auto& line : run.stalledClient) {
        std::cout << "  stalled " << line << "\n";
    }
    std::cout << "  daemon memory: VmHWM " << Fixed(MiB(run.peak), 1) << " MiB; VmRSS serving "
              << Fixed(MiB(run.rssServing), 1) << " MiB, all subscribed " << Fixed(MiB(run.rssSubscribed), 1)
              << " MiB, during the run (every 10 s):";
    // The samples are about a second apart, so every tenth one is shown.
    for (std::size_t i = 0; i < run.rss.size(); i += 10) {
        std::cout << " " << Fixed(MiB(run.rss[i]), 1);
    }
    if (!run.rss.empty()) {
        std::cout << ", at the end " << Fixed(MiB(run.rss.back()), 1);
    }
    // Before the next run's daemon writes to standard error.
    std::cout << std::endl;
}

void Compare(const RunFigures& normal, const RunFigures& stalled)
{
    std::cout << "\n== Healthy clients, normal run against stalled run (ms)\n";
    std::cout << "  " << std::left << std::setw(30) << "edge" << std::setw(24) << "normal p50/p99/max" << std::setw(24)
              << "stalled p50/p99/max" << "delivered min normal/stalled\n";
    for (const auto& [edge, figure] : normal.edges) {
        // An edge that only one of the two runs reported has nothing to be compared with and is
        // left out.
        const auto other = stalled.edges.find(edge);
        if (other == stalled.edges.end()) {
            continue;
        }
        const auto line = [](const EdgeFigures& f) {
            return Fixed(Percentile(f.latencies, 0.5)) + "/" + Fixed(Percentile(f.latencies, 0.99)) + "/" +
                   Fixed(Percentile(f.latencies, 1.0));
        };
        std::cout << "  " << std::setw(30) << edge << std::setw(24) << line(figure) << std::setw(24)
                  << line(other->second)
                  << *std::min_element(figure.delivered.begin(), figure.delivered.end()) << "/"
                  << *std::min_element(other->second.delivered.begin(), other->second.delivered.end()) << "\n";
    }
    std::cout << "  daemon VmHWM: normal " << Fixed(MiB(normal.peak), 1) << " MiB, stalled "
              << Fixed(MiB(stalled.peak), 1) << " MiB\n";
}

// Zero is refused along with text that does not start with a digit and numbers too large for the
// type. Run divides by the rate, and Collect needs at least one update.
bool Number(const char* text, std::size_t& value)
{
    const char* end = text + std::strlen(text);
    return std::from_chars(text, end, value).ec == std::errc() && value > 0;
}

} // namespace

} // namespace VXR::ImagePipeline::Bench

// Returns 0 when all went well or help was asked for, 1 when a run failed or a client missed the
// newest record, and 2 for wrong arguments.
int main(int argc, char** argv)
{
    using namespace VXR::ImagePipeline::Bench;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        // An option that lacks its value matches none of the branches with hasValue and ends in
        // the last one, which refuses it.
        bool ok = hasValue;
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (argument == "--seconds" && hasValue) {
            ok = Number(argv[++i], options.seconds);
        } else if (argument == "--clients" && hasValue) {
            ok = Number(argv[++i], options.clients);
        } else if (argument == "--rate" && hasValue) {
            // The cap keeps the period between two updates at 1 ms or more.
            ok = Number(argv[++i], options.rate) && options.rate <= 1000;
        } else if (argument == "--grace" && hasValue) {
            ok = Number(argv[++i], options.grace);
        } else if (argument == "--run" && hasValue) {
            const std::string which = argv[++i];
            ok = which == "normal" || which == "stalled" || which == "both";
            // Each flag is cleared only by the name of the other run, so "both" leaves the two
            // set.
            options.normal = which != "stalled";
            options.stalled = which != "normal";
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "bench_load: bad or incomplete argument: " << argument << "\n\n" << kUsage;
            return 2;
        }
    }
    // With a single client, stalling it would leave no healthy one to measure.
    if (options.stalled && options.clients < 2) {
        std::cerr << "bench_load: the stalled run needs at least 2 clients\n";
        return 2;
    }
    // A client that dies must not take this process with it.
    std::signal(SIGPIPE, SIG_IGN);
    std::cout << "bench_load: " << options.clients << " clients, " << options.rate << " updates/s for "
              << options.seconds << " s; each update changes the matrix and the table" << std::endl;
    RunFigures normal;
    RunFigures stalled;
    if (options.normal) {
        normal = Run(options, false);
        Print("Normal", normal);
    }
    // Runs even if the normal run failed, with services, daemon and clients of its own.
    if (options.stalled) {
        stalled = Run(options, true);
        Print("Stalled", stalled);
    }
    // Runs with stale clients are still compared; only a run that failed or was not asked for
    // rules it out.
    if (normal.ran && stalled.ran && normal.failure.empty() && stalled.failure.empty()) {
        Compare(normal, stalled);
    }
    // A run that was not asked for has empty lists and an empty failure, so it does not count
    // against the result.
    const bool failed = !normal.failure.empty() || !stalled.failure.empty() || !normal.stale.empty() ||
                        !stalled.stale.empty();
    return failed ? 1 : 0;
}
