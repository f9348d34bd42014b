// The client role as a host sees it: the plugin library loaded with dlopen, nothing of it linked.
#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Packet/TransformData.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"

#include "support/Eventually.hpp"
#include "support/LibraryHost.hpp"
#include "support/OutputCapture.hpp"
#include "support/PluginEntry.hpp"
#include "support/TransformTypeNames.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/PluginSystem/Library/PluginBase.hpp"
#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"

#include <gtest/gtest.h>

#include <elf.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

namespace {

using namespace VXR::ImagePipeline;
using VXR::EnumSpace;
using VXR::Space;
using VXR::Coordinate::Cartesian2D;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::Packet::Transform::Data;
using VXR::PluginSystem::Library::ClientHost;
using VXR::Testing::Eventually;
using Lists = ClientHost::Points;

// These four nodes form the chain sensor, YUV, overlay, encoded. The tests with a single edge use
// the first two.
const NodeID kSensor(Space(EnumSpace::SENSOR, 0));
const NodeID kYuv(Space(EnumSpace::YUV, 0));
const NodeID kOverlay(Space(EnumSpace::DEST_OVERLAY, 0));
const NodeID kEncoded(Space(EnumSpace::ENCODED, 0));

const std::vector<std::string>& kTypeNames = VXR::Testing::TransformTypeNames();

// Entry i handles the type at kTypeNames[i], and a test pairs the two lists by index. A new
// transformer therefore has to take the same position in both.
const std::vector<std::string> kTransformerNames = {
    "TransformerBuiltin", "TransformerTableSmallX1", "TransformerTableSmallX2", "TransformerTableSmallX4",
    "TransformerTableLargeX1", "TransformerTableLargeX2", "TransformerTableLargeX4", "TransformerMatrix",
    "TransformerCrop",
};

// A transformer is registered under the low 32 bits of the hash of its handler's full type name.
// The name is put together as text, since the transformer classes live in the plugin and cannot be
// named as types here.
std::uint32_t TransformerID(const std::string& transformer)
{
    return static_cast<std::uint32_t>(VXR::Core::HashCharRange(
        "VXR::TransformSystem::TransformerHandler<VXR::ImagePipeline::Library::" + transformer + ">"));
}

// Made here: the matrix arithmetic belongs to the plugin, which the host does not link.
TransformTypeMatrix Translation(double tx, double ty)
{
    TransformTypeMatrix matrix;
    // The shift sits in elements 6 and 7. With tx = 0.25 the point (0.25, 0.5) becomes (0.5, 0.5).
    matrix.m = {1, 0, 0, 0, 1, 0, tx, ty, 1};
    return matrix;
}

// Computed in the host binary, so lookups with it succeed only if the plugin registered the type
// under the same number.
template <typename T>
std::uint64_t TypeID()
{
    return VXR::Core::TypeHash<T>();
}

// The lines of the text that match the pattern, group 1 of each.
std::vector<std::string> Grep(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> found;
    const std::regex re(pattern);
    // In this regular expression grammar '.' does not match a line end, so even a greedy (.*)
    // stays within one log line.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

// Each test starts with a fresh host that has the plugin loaded but not set up. The test picks the
// moment of setup itself, so it can first start capturing output or create handlers of its own.
// The helpers reach the host's managers mostly through the core's Invoke, so that the work runs
// where the core runs it.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override { host.LoadPlugin(PLUGIN_LIBRARY); }

    // Publishes a record for an edge: marks the edge as subscribed, writes the packet and adds the
    // edge to the graph with the type's identifier. It does not wait for the plugin to take the
    // data in, so callers follow it with WaitForData or poll for the effect.
    template <typename T>
    void Send(const EdgeID& edge, const T& record)
    {
        // The packet holds the record by value, and a table record brings its whole point array
        // along, so it is built on the heap.
        auto packet = std::make_unique<Data<T>>();
        packet->edge = edge;
        packet->data = record;
        // As the daemon's answer to a subscription of the edge would.
        host.GetConnectionManager().GetSubscribedEdges().Add(edge);
        writer.Write(*packet);
        host.UpdateGraph([&](VXR::GraphSystem::TransformGraph& graph) { graph.AddEdge(edge, TypeID<T>()); });
    }

    // Asks the host's handler for the type whether it has data cached for the edge. A type that is
    // not registered, or a handler without the library interface, also gives false, so false alone
    // does not prove that the data was dropped.
    template <typename T>
    bool HasData(const EdgeID& edge)
    {
        return host.GetCore().Invoke([&] {
            const auto& handlers = host.GetTransformTypeManager().GetTransformTypeHandlers();
            const auto it = handlers.find(TypeID<T>());
            auto* library = it == handlers.end()
                                ? nullptr
                                : dynamic_cast<VXR::TransformSystem::Library::ITransformTypeHandlerLibrary*>(it->second.get());
            return library != nullptr && library->HasData(edge);
        });
    }

    // Polls because data arrives some time after Send returns. The result is false when the wait
    // runs out, so callers have to assert it.
    template <typename T>
    bool WaitForData(const EdgeID& edge)
    {
        return Eventually([&] { return HasData<T>(edge); });
    }

    // Returns a shared pointer, so a test can keep the handler beyond teardown. A name that is not
    // registered makes at() throw.
    std::shared_ptr<VXR::TransformSystem::TransformerHandlerBase> Handler(const std::string& transformer)
    {
        return host.GetCore().Invoke([&] { return host.GetTransformerManager().GetTransformerHandlers().at(TransformerID(transformer)); });
    }

    // Gives the message of the exception that CreateExecutor throws, or "created" when it
    // succeeds. The exception is caught inside the invoked function, so only a string has to come
    // back through Invoke.
    std::string CreateExecutorFailure(
        const std::shared_ptr<VXR::TransformSystem::TransformerHandlerBase>& handler, const EdgeID& edge)
    {
        return host.GetCore().Invoke([&]() -> std::string {
            try {
                handler->CreateExecutor(host.GetTransformTypeManager(), edge);
            } catch (const VXR::Exception::Base& e) {
                return e.what();
            }
            return "created";
        });
    }

    // Declared before the writer, which is built from the host's connection manager. Members are
    // destroyed in reverse order, so the writer goes first.
    ClientHost host;
    VXR::Testing::PacketWriter writer{host.GetConnectionManager()};
};

TEST_F(PluginTest, SetupRegistersTheTypesThenTheTransformers)
{
    VXR::Testing::OutputCapture capture;
    // Registration is checked through the log, so the capture and the print level must both be in
    // place before setup.
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Verbose;
    host.SetUpPlugin();
    const std::string log = capture.Out();
    // Comparing vectors checks the order as well as the names.
    EXPECT_EQ(Grep(log, R"(Registered transform: \[(.*)\])"), kTypeNames);
    std::vector<std::string> transformerTypes;
    for (const auto& type : Grep(log, R"(Registered transformer: \[ID: '\d+', TransformType: '([^']*)')")) {
        transformerTypes.push_back(type);
    }
    EXPECT_EQ(transformerTypes, kTypeNames);
    // The last type line must come before the first transformer line, so all the types are in
    // place when the first transformer registers.
    EXPECT_LT(log.rfind("Registered transform: ["), log.find("Registered transformer: ["));

    // Compared as sets, because only the membership counts here. A missing transformer fails the
    // test just as an extra one does.
    std::set<std::uint32_t> ids;
    for (const auto& name : kTransformerNames) {
        ids.insert(TransformerID(name));
    }
    std::set<std::uint32_t> registered;
    for (const auto& [id, handler] : host.GetTransformerManager().GetTransformerHandlers()) {
        registered.insert(id);
    }
    EXPECT_EQ(registered, ids);
    EXPECT_EQ(host.GetTransformTypeManager().GetTransformTypeHandlers().size(), 9U);
}

TEST_F(PluginTest, TeardownUndoesSetupInItsOrderAndSetupWorksAgain)
{
    host.SetUpPlugin();
    VXR::Testing::OutputCapture capture;
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Verbose;
    host.TearDownPlugin();
    const std::string log = capture.Out();
    // The types leave in the same order in which they were registered.
    EXPECT_EQ(Grep(log, R"(Unregistered transform: \[(.*)\])"), kTypeNames);
    // The transformers follow neither the registration order nor its exact reverse. Crop, matrix,
    // large tables, small tables and builtin run backwards as groups, while the tables inside a
    // group still go 1, 2, 4.
    const std::vector<std::string> transformerOrder = {
        "VXR::ImagePipeline::TransformTypeCrop",
        "VXR::ImagePipeline::TransformTypeMatrix",
        "VXR::ImagePipeline::TransformTypeTable<151917, 1>",
        "VXR::ImagePipeline::TransformTypeTable<151917, 2>",
        "VXR::ImagePipeline::TransformTypeTable<151917, 4>",
        "VXR::ImagePipeline::TransformTypeTable<33024, 1>",
        "VXR::ImagePipeline::TransformTypeTable<33024, 2>",
        "VXR::ImagePipeline::TransformTypeTable<33024, 4>",
        "VXR::ImagePipeline::TransformTypeBuiltin",
    };
    EXPECT_EQ(Grep(log, R"(Unregistered transformer: \[ID: '\d+', TransformType: '([^']*)')"), transformerOrder);
    EXPECT_TRUE(host.GetTransformTypeManager().GetTransformTypeHandlers().empty());
    EXPECT_TRUE(host.GetTransformerManager().GetTransformerHandlers().empty());
    // The packet types must go as well, and not only the handlers that the host lists.
    EXPECT_FALSE(host.GetConnectionManager().GetPacketManager().IsPacketTypeRegistered(
        VXR::Core::TypeHash<Data<TransformTypeCrop>>()));

    // The same host is used again, so a registration left behind would raise the exception that
    // the next test expects.
    host.SetUpPlugin();
    EXPECT_EQ(host.GetTransformTypeManager().GetTransformTypeHandlers().size(), 9U);
    EXPECT_EQ(host.GetTransformerManager().GetTransformerHandlers().size(), 9U);
}

TEST_F(PluginTest, SecondSetupIsRefused)
{
    host.SetUpPlugin();
    try {
        host.SetUpPlugin();
        ADD_FAILURE() << "set up twice";
    } catch (const VXR::Exception::Base& e) {
        // The message names the builtin type because it is first in the registration order and so
        // the first to collide.
        EXPECT_STREQ(e.what(), "ASSERT: Transform type: 'VXR::ImagePipeline::TransformTypeBuiltin' is already registered!");
    }
}

TEST_F(PluginTest, PointsTravelAlongTheChain)
{
    host.SetUpPlugin();
    // Each edge starts where the one before it ends, so the only way from kSensor to kEncoded uses
    // all three records.
    const EdgeID scale(kSensor, kYuv, 0);
    const EdgeID window(kYuv, kOverlay, 0);
    const EdgeID dewarp(kOverlay, kEncoded, 0);
    Send(scale, Translation(0.25, 0));
    Send(window, TransformTypeCrop{100, 50, 200, 100, 400, 200});
    auto table = std::make_unique<TransformTypeTableSmallX1>();
    // A grid of 3 by 3 nodes with cells of 10 pixels. The last node lies at pixel 20, which is
    // also the last pixel of a picture 21 wide.
    table->tables[0].info = {10, 10, 3, 3, 0, 0, 9, 21, 21, 21, 21};
    for (std::uint32_t i = 0; i < 9; ++i) {
        // Each node points to its own position, for example node 5 to (20, 10), so the table maps
        // a point to itself.
        table->tables[0].points[i] = {10.0F * static_cast<float>(i % 3), 10.0F * static_cast<float>(i / 3)};
    }
    Send(dewarp, *table);
    // Waits only for the edge sent last. The two earlier records went through the same writer
    // before it.
    ASSERT_TRUE(WaitForData<TransformTypeTableSmallX1>(dewarp));

    Lists out;
    std::vector<EdgeID> path;
    // The input is a list of point lists, here one list with two points, and the output keeps that
    // shape.
    ASSERT_TRUE(host.TransformPoints(kSensor, kEncoded, {{{0.25, 0.5}, {0, 0}}}, out, &path));
    EXPECT_EQ(path, (std::vector<EdgeID>{scale, window, dewarp}));
    ASSERT_EQ(out.size(), 1U);
    ASSERT_EQ(out[0].size(), 2U);
    // (0.25, 0.5) -> (0.5, 0.5) -> (0.5, 0.5) -> itself.
    EXPECT_NEAR(out[0][0].x, 0.5, 1e-6);
    EXPECT_NEAR(out[0][0].y, 0.5, 1e-6);
    // The second point goes (0, 0) -> (0.25, 0), and the crop then takes x to (0.25 * 200 + 100) /
    // 400 = 0.375. It maps from the window into the full picture. The first point cannot show this
    // direction, since the centre of this window is also the centre of the picture.
    EXPECT_NEAR(out[0][1].x, 0.375, 1e-6);

    // An executor made earlier keeps the data it was made with.
    const auto matrix = Handler("TransformerMatrix");
    const auto early = host.GetCore().Invoke([&] { return matrix->CreateExecutor(host.GetTransformTypeManager(), scale); });
    Send(scale, Translation(0.5, 0));
    // Polls for the new result and not for data. The edge already holds the first matrix, so
    // WaitForData would return at once and prove nothing.
    ASSERT_TRUE(Eventually([&] {
        Lists moved;
        return host.TransformPoints(kSensor, kYuv, {{{0, 0}}}, moved) && moved[0][0].x == 0.5;
    }));
    const Lists in = {{{0, 0}}};
    Lists earlyOut;
    // Runs the early executor as a chain of one. It still shifts by 0.25, although the host now
    // answers 0.5 for the same edge.
    ASSERT_TRUE(host.GetCore().Invoke([&] { return early->TransformCoordinates({early}, 0, &in, &earlyOut); }));
    EXPECT_EQ(earlyOut[0][0].x, 0.25);
}

TEST_F(PluginTest, HandlersAnswerForTheirTypeAndCoordinates)
{
    host.SetUpPlugin();
    const auto crop = Handler("TransformerCrop");
    const auto cropType = TypeID<TransformTypeCrop>();
    // The two numbers after the type select the source and destination coordinate types. Only 0
    // and 0, described below as Cartesian2D, are accepted.
    EXPECT_TRUE(crop->CanHandle(cropType, 0, 0));
    EXPECT_FALSE(crop->CanHandle(cropType, 1, 0));
    EXPECT_FALSE(crop->CanHandle(cropType, 0, 1));
    EXPECT_FALSE(crop->CanHandle(TypeID<TransformTypeMatrix>(), 0, 0));
    EXPECT_EQ(crop->GetDescription(),
        "TransformType: 'VXR::ImagePipeline::TransformTypeCrop', SrcCoordType: 'Cartesian2D', DstCoordType: 'Cartesian2D'");
    for (std::size_t i = 0; i < kTransformerNames.size(); ++i) {
        EXPECT_TRUE(Handler(kTransformerNames[i])->CanHandle(VXR::Core::HashCharRange(kTypeNames[i]), 0, 0))
            << kTransformerNames[i];
    }
}

// A handler of the matrix type that is not the client's own.
struct ForeignHandler : VXR::TransformSystem::ITransformTypeHandler {
    // Has the parameters that registration passes to a handler and uses neither of them.
    ForeignHandler(VXR::EventSystem::EventManager&, VXR::Network::Library::ConnectionManager&) {}
    // Takes the matrix type's identifier, so a lookup by identifier finds this handler and only
    // the cast to the real type can fail.
    static std::uint64_t GetTransformTypeID() { return TypeID<TransformTypeMatrix>(); }
    static const std::string& GetName() { return kTypeNames[7]; }
    std::string GetTransformTypeName() override { return GetName(); }
};

TEST_F(PluginTest, ExecutorsNeedTheTypeItsHandlerAndData)
{
    host.SetUpPlugin();
    const EdgeID edge(kSensor, kYuv, 0);
    // The type and its handler are present here and only the data for the edge is missing.
    EXPECT_EQ(CreateExecutorFailure(Handler("TransformerMatrix"), edge), "Failed to get cached transform data!");

    // Fetched before teardown, because the manager no longer lists it afterwards. The shared
    // pointer keeps it usable for the two checks that follow.
    const auto matrix = Handler("TransformerMatrix");
    host.TearDownPlugin();
    const std::string id = std::to_string(TypeID<TransformTypeMatrix>());
    EXPECT_EQ(CreateExecutorFailure(matrix, edge), "ASSERT: Transform type with id: '" + id + "' is not registered!");

    host.GetCore().Invoke([&] {
        // The identifier is now registered again, so the failure moves on from the lookup to the
        // cast.
        host.GetTransformTypeManager().RegisterTransformTypeBase<ForeignHandler>(host.GetConnectionManager());
    });
    EXPECT_EQ(CreateExecutorFailure(matrix, edge),
        "ASSERT: Transform type with id: '" + id + "' could not be cast to its real type!");
    // The plugin is already torn down and will not remove this handler, so the test does it.
    host.GetCore().Invoke([&] { host.GetTransformTypeManager().UnregisterTransformType<TransformTypeMatrix>(); });
}

TEST_F(PluginTest, DestroyedPluginLeavesExecutorsWithoutTransformer)
{
    host.SetUpPlugin();
    const EdgeID edge(kSensor, kYuv, 0);
    Send(edge, Translation(0, 0));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(edge));
    // The host still has the edge and its graph, so a path is found and the failure comes from the
    // missing transformer.
    host.DestroyPlugin();

    // Started after the plugin is destroyed, so the exact comparison below sees only what
    // TransformPoints prints.
    VXR::Testing::OutputCapture capture;
    // Filled in advance to show that a failed call leaves the caller's output as it was.
    Lists out = {{{7, 7}}};
    EXPECT_FALSE(host.TransformPoints(kSensor, kYuv, {{{0.5, 0.5}}}, out));
    EXPECT_EQ(out, (Lists{{{7, 7}}}));
    EXPECT_EQ(capture.Err(),
        "<3>[ERROR  ] [TransformSystem] Transformer no longer exists!\n"
        "<3>[ERROR  ] [TransformSystem] Failed to transform coordinates!\n");
}

TEST_F(PluginTest, PluginUsesEventHandlersTheHostCreated)
{
    // Handlers the host made before the plugin: the plugin's caches attach to them, through a
    // checked cast inside the plugin.
    host.GetCore().Invoke([&] { host.GetEventManager().GetEventTypeHandler<VXR::Event::EdgeUnsubscribed>(true); });
    host.SetUpPlugin();
    const EdgeID edge(kSensor, kYuv, 0);
    Send(edge, Translation(0, 0));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(edge));

    host.GetCore().Invoke([&] {
        // Fires on the handler that the host created before setup. The plugin's cache reacts only
        // if it attached to that same object and did not make its own.
        host.GetEventManager().GetEventTypeHandler<VXR::Event::EdgeUnsubscribed>(false)->FireEvent({edge});
    });
    // Checked without polling, so the data has to be gone by the time Invoke returns.
    EXPECT_FALSE(HasData<TransformTypeMatrix>(edge));
    EXPECT_EQ(CreateExecutorFailure(Handler("TransformerMatrix"), edge), "Failed to get cached transform data!");
}

// The entry symbol as the library file lays it out.
struct EntryLayout {
    std::uint64_t sectionSize = 0;
    std::uint64_t sectionFlags = 0;
    // Starts at the largest value, so a symbol that was not found cannot pass for one at offset 0.
    std::uint64_t symbolOffset = ~0ULL;
    std::uint64_t symbolSize = 0;
    unsigned char symbolBinding = 0;
    unsigned char symbolType = 0;
};

// Reads the whole file into memory, finds the section named VXR and the dynamic symbol table, and
// then looks up the entry symbol by name. It works on the file and loads nothing, and it expects
// 64-bit ELF structures in the machine's own byte order.
EntryLayout ReadEntryLayout(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto at = [&bytes](std::uint64_t offset) { return bytes.data() + offset; };
    Elf64_Ehdr header;
    // Copied out, because bytes at a file offset need not be aligned for the structure.
    std::memcpy(&header, at(0), sizeof(header));
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), at(header.e_shoff), sections.size() * sizeof(Elf64_Shdr));
    // Section names are offsets into a string table, which is itself a section whose index stands
    // in the header.
    const char* names = at(sections[header.e_shstrndx].sh_offset);

    EntryLayout layout;
    const Elf64_Shdr* entrySection = nullptr;
    const Elf64_Shdr* dynsym = nullptr;
    for (const auto& section : sections) {
        if (std::string(names + section.sh_name) == "VXR") {
            entrySection = &section;
        }
        if (section.sh_type == SHT_DYNSYM) {
            dynsym = &section;
        }
    }
    // The defaults returned here fail the size check in the test, so a missing section is not
    // overlooked.
    if (entrySection == nullptr || dynsym == nullptr) {
        return layout;
    }
    layout.sectionSize = entrySection->sh_size;
    layout.sectionFlags = entrySection->sh_flags;
    // For a symbol table, sh_link is the index of the section that holds its names.
    const char* symbolNames = at(sections[dynsym->sh_link].sh_offset);
    for (std::uint64_t i = 0; i < dynsym->sh_size / sizeof(Elf64_Sym); ++i) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, at(dynsym->sh_offset + i * sizeof(Elf64_Sym)), sizeof(symbol));
        if (std::string(symbolNames + symbol.st_name) == "RegisterLibraryPluginType") {
            // Both values are virtual addresses, so their difference is the symbol's place within
            // the section.
            layout.symbolOffset = symbol.st_value - entrySection->sh_addr;
            layout.symbolSize = symbol.st_size;
            layout.symbolBinding = ELF64_ST_BIND(symbol.st_info);
            layout.symbolType = ELF64_ST_TYPE(symbol.st_info);
        }
    }
    return layout;
}

TEST(PluginEntryTest, EntrySymbolOpensItsOwnWritableSection)
{
    const auto layout = ReadEntryLayout(PLUGIN_LIBRARY);
    EXPECT_EQ(layout.sectionSize, 16U);
    // The mask tests the two flags needed and leaves the others open.
    EXPECT_EQ(layout.sectionFlags & (SHF_WRITE | SHF_ALLOC), static_cast<std::uint64_t>(SHF_WRITE | SHF_ALLOC));
    EXPECT_EQ(layout.symbolOffset, 0U);
    EXPECT_EQ(layout.symbolSize, 8U);
    // The symbol must be weak and a data object, not a function.
    EXPECT_EQ(layout.symbolBinding, STB_WEAK);
    EXPECT_EQ(layout.symbolType, STT_OBJECT);
}

TEST(PluginEntryTest, RegisteringReplacesTheFactory)
{
    ClientHost host;
    auto plugin = VXR::Testing::CreateThroughEntry(PLUGIN_LIBRARY, "RegisterLibraryPluginType", host.GetCore());
    ASSERT_NE(plugin, nullptr);
    // Two casts are needed: the plugin must not be the test's own EarlierPlugin, and it must be
    // the library's type.
    EXPECT_EQ(dynamic_cast<VXR::Testing::EarlierPlugin*>(plugin.get()), nullptr);
    EXPECT_NE(dynamic_cast<VXR::PluginSystem::Library::PluginBase*>(plugin.get()), nullptr) << "the library's plugin";
    // The plugin is destroyed through the core while the host still exists.
    host.GetCore().Invoke([&] { plugin.reset(); });

    // A missing entry symbol and a missing file both have to surface as the host's exception type.
    EXPECT_THROW(VXR::PluginSystem::PluginLoader(PLUGIN_LIBRARY, "RegisterNothing"), VXR::Exception::Base);
    EXPECT_THROW(VXR::PluginSystem::PluginLoader("/nonexistent/libplugin.so", "RegisterLibraryPluginType"),
        VXR::Exception::Base);
}

} // namespace
