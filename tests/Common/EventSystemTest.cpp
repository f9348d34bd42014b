#include "Common/Event/DataRegistered.hpp"
#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"

#include "support/CoreThread.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using VXR::Event::EdgeUnsubscribed;
using VXR::Event::Transform::DataRegistered;
using VXR::EventSystem::EventManager;
using VXR::EventSystem::IEventListener;

template <typename E>
struct Listener : IEventListener<E> {
    Listener(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    void OnEvent(const E&) override
    {
        log.push_back(name);
        if (action) {
            action();
        }
    }
    std::string name;
    std::vector<std::string>& log;
    std::function<void()> action;
};

class EventSystemTest : public ::testing::Test {
protected:
    template <typename TFunction>
    void OnCore(TFunction&& function)
    {
        core.Invoke(std::forward<TFunction>(function));
    }

    VXR::Testing::CoreThread core;
    EventManager events{core.Core()};
    std::vector<std::string> log;
};

TEST_F(EventSystemTest, FiringWithoutHandlerCreatesNone)
{
    OnCore([&] {
        EXPECT_EQ(events.GetEventTypeHandler<DataRegistered>(false), nullptr);
        Listener<DataRegistered> a("a", log);
        events.RemoveEventListener<DataRegistered>(&a);
        EXPECT_EQ(events.GetEventTypeHandler<DataRegistered>(false), nullptr);
        EXPECT_EQ(events.FindEventTypeHandler(VXR::EventSystem::EventTypeHandler<DataRegistered>::GetEventTypeID()),
            nullptr);
    });
}

TEST_F(EventSystemTest, ListenersInOrderOncePerFiring)
{
    OnCore([&] {
        Listener<DataRegistered> a("a", log);
        Listener<DataRegistered> b("b", log);
        events.AddEventListener<DataRegistered>(&a);
        events.AddEventListener<DataRegistered>(&b);
        events.AddEventListener<DataRegistered>(&a);
        events.GetEventTypeHandler<DataRegistered>(false)->FireEvent({});
        EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

        // The handler stays after its last listener goes.
        events.RemoveEventListener<DataRegistered>(&a);
        events.RemoveEventListener<DataRegistered>(&b);
        auto* handler = events.GetEventTypeHandler<DataRegistered>(false);
        ASSERT_NE(handler, nullptr);
        handler->FireEvent({});
        EXPECT_EQ(log.size(), 2U);
    });
}

TEST_F(EventSystemTest, ChangesDuringFiring)
{
    OnCore([&] {
        Listener<DataRegistered> a("a", log);
        Listener<DataRegistered> b("b", log);
        Listener<DataRegistered> c("c", log);
        Listener<DataRegistered> d("d", log);
        events.AddEventListener<DataRegistered>(&a);
        events.AddEventListener<DataRegistered>(&b);
        events.AddEventListener<DataRegistered>(&d);
        // a removes b (not called any more) and adds c (called after those already pending).
        a.action = [&] {
            events.RemoveEventListener<DataRegistered>(&b);
            events.AddEventListener<DataRegistered>(&c);
        };
        auto* handler = events.GetEventTypeHandler<DataRegistered>(false);
        handler->FireEvent({});
        EXPECT_EQ(log, (std::vector<std::string>{"a", "d", "c"}));

        a.action = nullptr;
        log.clear();
        handler->FireEvent({});
        EXPECT_EQ(log, (std::vector<std::string>{"a", "d", "c"}));
    });
}

TEST_F(EventSystemTest, ReentrantFiringOfOneTypeIsRefused)
{
    OnCore([&] {
        Listener<DataRegistered> a("a", log);
        Listener<EdgeUnsubscribed> other("other", log);
        events.AddEventListener<DataRegistered>(&a);
        events.AddEventListener<EdgeUnsubscribed>(&other);
        auto* handler = events.GetEventTypeHandler<DataRegistered>(false);

        // Another type from inside a listener is fine.
        a.action = [&] { events.GetEventTypeHandler<EdgeUnsubscribed>(false)->FireEvent({}); };
        handler->FireEvent({});
        EXPECT_EQ(log, (std::vector<std::string>{"a", "other"}));

        a.action = [&] { handler->FireEvent({}); };
        try {
            handler->FireEvent({});
            ADD_FAILURE() << "re-entrant firing passed";
        } catch (const VXR::Exception::Base& e) {
            EXPECT_STREQ(e.what(),
                "ASSERT: The event: 'VXR::Event::Transform::DataRegistered' was fired from within a handler of the "
                "same type!");
        }
    });
}

TEST_F(EventSystemTest, ListenerExceptionLeavesTheTypeUsable)
{
    OnCore([&] {
        Listener<DataRegistered> a("a", log);
        Listener<DataRegistered> b("b", log);
        events.AddEventListener<DataRegistered>(&a);
        events.AddEventListener<DataRegistered>(&b);
        a.action = [] { throw std::runtime_error("listener failed"); };
        auto* handler = events.GetEventTypeHandler<DataRegistered>(false);
        EXPECT_THROW(handler->FireEvent({}), std::runtime_error);
        EXPECT_EQ(log, (std::vector<std::string>{"a"}));
        EXPECT_FALSE(handler->IsFiring());

        a.action = nullptr;
        handler->FireEvent({});
        EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b"}));
    });
}

TEST_F(EventSystemTest, ManagerOperationsOnlyOnTheCoreThread)
{
    Listener<DataRegistered> a("a", log);
    const std::string text = "ASSERT: EventManager: Function not called from the core context thread!";
    const std::vector<std::function<void()>> calls = {
        [&] { events.GetEventTypeHandler<DataRegistered>(true); },
        [&] { events.AddEventListener<DataRegistered>(&a); },
        [&] { events.RemoveEventListener<DataRegistered>(&a); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "accepted away from the core thread";
        } catch (const VXR::Exception::Base& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
    OnCore([&] { EXPECT_EQ(events.GetEventTypeHandler<DataRegistered>(false), nullptr); });
}

} // namespace
