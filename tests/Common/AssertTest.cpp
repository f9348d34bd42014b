// Counts the allocations a thread makes, to show that a check that holds builds no text and
// that firing an event nobody listens to allocates nothing.
#include "Common/Assert.hpp"
#include "Common/Event/DataRegistered.hpp"
#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"

#include "support/AllocationHook.hpp"
#include "support/CoreThread.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
// Per thread: the core thread and the test thread count apart.
thread_local bool t_Counting = false;
thread_local int t_Allocations = 0;

// The allocations the call makes on the calling thread.
template <typename TFunction>
int AllocationsOf(TFunction&& function)
{
    t_Allocations = 0;
    t_Counting = true;
    function();
    t_Counting = false;
    return t_Allocations;
}
} // namespace

void OnAllocation(std::size_t)
{
    if (t_Counting) {
        ++t_Allocations;
    }
}

namespace {

using VXR::Event::EdgeUnsubscribed;
using VXR::Event::Transform::DataRegistered;

// Longer than any short-string buffer, so a string made of it allocates.
const std::string kName = "VXR::ImagePipeline::TransformTypeTable<151917, 4>";

std::string Failure(const std::function<void()>& check)
{
    try {
        check();
    } catch (const VXR::Exception::Base& e) {
        return e.what();
    }
    return "no exception";
}

TEST(AssertTest, EveryFormOfTheMessageGivesTheSameText)
{
    const std::string expected = "ASSERT: Transform type: '" + kName + "' is already registered!";
    const std::string text = "Transform type: '" + kName + "' is already registered!";
    EXPECT_EQ(Failure([&] { VXR::Assert(false, text.c_str()); }), expected);
    EXPECT_EQ(Failure([&] { VXR::Assert(false, text); }), expected);
    const auto message = [] { return "Transform type: '" + kName + "' is already registered!"; };
    EXPECT_EQ(Failure([&] { VXR::Assert(false, message); }), expected);
    EXPECT_EQ(Failure([] { VXR::Assert(false, [] { return ""; }); }), "ASSERT: ");
}

TEST(AssertTest, MessageIsMadeOnlyWhenTheCheckFails)
{
    for (const bool condition : {true, false}) {
        int made = 0;
        const auto message = [&made] {
            ++made;
            return "Transform type: '" + kName + "' is not registered!";
        };
        const std::string what = Failure([&] { VXR::Assert(condition, message); });
        EXPECT_EQ(made, condition ? 0 : 1) << condition;
        EXPECT_EQ(what, condition ? "no exception" : "ASSERT: Transform type: '" + kName + "' is not registered!");
    }
}

TEST(AssertTest, CheckThatHoldsAllocatesNothing)
{
    const std::vector<std::pair<const char*, std::function<void()>>> checks = {
        {"literal", [] { VXR::Assert(true, "EventManager: Function not called from the core context thread!"); }},
        {"string", [] { VXR::Assert(true, kName); }},
        {"callable", [] { VXR::Assert(true, [] { return "Packet type: '" + kName + "' is already registered!"; }); }},
    };
    for (const auto& [name, check] : checks) {
        EXPECT_EQ(AllocationsOf(check), 0) << name;
    }
}

TEST(EventCostTest, FiringWithoutListenersAllocatesNothing)
{
    VXR::Testing::CoreThread core;
    VXR::EventSystem::EventManager events{core.Core()};
    core.Invoke([&] {
        events.GetEventTypeHandler<DataRegistered>(true);
        EXPECT_EQ(AllocationsOf([&] { events.GetEventTypeHandler<DataRegistered>(false)->FireEvent({}); }), 0);
        // A type nobody ever listened to: the lookup alone, once its identifier is known.
        EXPECT_EQ(events.GetEventTypeHandler<EdgeUnsubscribed>(false), nullptr);
        VXR::EventSystem::EventTypeHandler<EdgeUnsubscribed>* unknown = nullptr;
        EXPECT_EQ(AllocationsOf([&] { unknown = events.GetEventTypeHandler<EdgeUnsubscribed>(false); }), 0);
        EXPECT_EQ(unknown, nullptr);
    });
}

} // namespace
