/*
 * Checks that type names, and the identifiers hashed from them, agree between the hash function,
 * the name lookup, the handler classes and a separately loaded module. CompilerTypeNames walks
 * LibraryTransformTypes and gives the names that the handler tests compare or wrap in packet and
 * event names. Those tests depend on the list being walked in the same order each time. The last
 * test reads lines of the form name=identifier from the module and hashes each name again in this
 * binary.
 */
#include "Common/Event/DataRegistered.hpp"
#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventTypeHandler.hpp"
#include "Common/Network/PacketTypeHandler.hpp"
#include "Common/TransformSystem/TransformTypeHandlerBase.hpp"
#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Common/TransformTypes.hpp"

#include "support/TransformTypeNames.hpp"

#include "VXR/Core/TypeIdentity.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

using namespace VXR::ImagePipeline;
using VXR::Core::HashCharRange;

TEST(TypeIdentityTest, HashOfKnownTexts)
{
    // The literals pin the hash itself. The later tests hash on both sides, so a changed algorithm
    // could pass them and would show up here.
    EXPECT_EQ(HashCharRange("VXR::ImagePipeline::TransformTypeCrop"), 3994006116558637199ULL);
    EXPECT_EQ(HashCharRange("VXR::ImagePipeline::TransformTypeTable<33024, 1>"), 2476987622232009018ULL);
    // Every tail length of the last, partial word takes its own path.
    std::map<std::uint64_t, std::string> seen;
    // The text has 28 characters, so the loop hashes 29 prefixes, from the empty one to the whole
    // text. emplace reports false when two prefixes share a hash.
    const std::string text = "VXR::Event::EdgeUnsubscribed";
    for (std::size_t n = 0; n <= text.size(); ++n) {
        EXPECT_TRUE(seen.emplace(HashCharRange(std::string_view(text).substr(0, n)), text.substr(0, n)).second) << n;
    }
    EXPECT_NE(HashCharRange("ab"), HashCharRange("ba"));
    EXPECT_NE(HashCharRange("abc", 1), HashCharRange("abc", 0));
}

std::vector<std::string> CompilerTypeNames()
{
    std::vector<std::string> names;
    // ForEach hands over the type as a template argument only, which is why the lambda has no
    // parameter.
    LibraryTransformTypes::ForEach([&]<typename T>() { names.push_back(VXR::Core::TypeName<T>()); });
    return names;
}

TEST(TypeIdentityTest, TransformTypeNamesAsTheCompilerSpellsThem)
{
    EXPECT_EQ(CompilerTypeNames(), VXR::Testing::TransformTypeNames());
    EXPECT_EQ(VXR::Core::TypeName<VXR::TransformSystem::TransformTypePassThrough>(),
        "VXR::TransformSystem::TransformTypePassThrough");
    LibraryTransformTypes::ForEach([]<typename T>() {
        EXPECT_EQ(VXR::TransformSystem::TransformTypeHandlerBase<T>::GetTransformTypeID(),
            HashCharRange(VXR::Core::TypeName<T>()));
    });
}

TEST(TypeIdentityTest, PacketAndEventNamesWrapTheTransformTypeNames)
{
    using VXR::EventSystem::EventTypeHandler;
    EXPECT_EQ(EventTypeHandler<VXR::Event::EdgeUnsubscribed>::GetEventTypeName(), "VXR::Event::EdgeUnsubscribed");
    EXPECT_EQ(EventTypeHandler<VXR::Event::Transform::DataRegistered>::GetEventTypeName(),
        "VXR::Event::Transform::DataRegistered");

    const auto names = CompilerTypeNames();
    // Runs in step with ForEach, since names was filled by the same walk over the same list.
    std::size_t i = 0;
    LibraryTransformTypes::ForEach([&]<typename T>() {
        using Packet = VXR::Packet::Transform::Data<T>;
        // A blank between closing angle brackets, as the compiler writes nested templates.
        const std::string close = names[i].back() == '>' ? " >" : ">";
        // A crop packet closes with ">", while TransformTypeTable<33024, 1> already ends in '>'
        // and so gets " >".
        const std::string packetName = "VXR::Packet::Transform::Data<" + names[i] + close;
        EXPECT_EQ(VXR::Network::PacketTypeHandler<Packet>::GetName(), packetName);
        EXPECT_EQ(EventTypeHandler<VXR::Event::PacketReceived<Packet>>::GetEventTypeName(),
            "VXR::Event::PacketReceived<" + packetName + " >");
        EXPECT_EQ(VXR::Network::PacketTypeHandler<Packet>::GetPacketTypeID(), HashCharRange(packetName));
        ++i;
    });
    EXPECT_EQ(VXR::Network::PacketTypeHandler<VXR::Packet::Transform::Data<TransformTypeTableSmallX1>>::GetName(),
        "VXR::Packet::Transform::Data<VXR::ImagePipeline::TransformTypeTable<33024, 1> >");
    EXPECT_EQ(EventTypeHandler<VXR::Event::PacketReceived<VXR::Packet::Transform::Data<TransformTypeTableSmallX1>>>::
                  GetEventTypeName(),
        "VXR::Event::PacketReceived<VXR::Packet::Transform::Data<VXR::ImagePipeline::TransformTypeTable<33024, 1> > >");
}

TEST(TypeIdentityTest, PluginModuleComputesTheSameIdentifiers)
{
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror can tell, and not at the first
    // call.
    void* module = dlopen(TYPE_IDENTITY_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* probe = reinterpret_cast<std::size_t (*)(char*, std::size_t)>(dlsym(module, "TypeIdentityProbe"));
    ASSERT_NE(probe, nullptr) << dlerror();
    // The first call, without a buffer, returns the length and the second fills the string. The
    // text is then the test's own copy and outlives dlclose.
    std::string text(probe(nullptr, 0), '\0');
    probe(text.data(), text.size());
    dlclose(module);

    std::istringstream lines(text);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        // Splits at the last '=', because the digits after it cannot contain one.
        const auto split = line.rfind('=');
        const std::string name = line.substr(0, split);
        EXPECT_EQ(std::stoull(line.substr(split + 1)), HashCharRange(name)) << name;
        ++count;
    }
    // Nine transform types, nine packet types and eleven event types.
    EXPECT_EQ(count, 29U);
}

} // namespace
