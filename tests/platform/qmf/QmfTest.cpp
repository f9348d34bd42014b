/*
 * Exercises the channel API against a simulated driver whose channels and failures are set through
 * VideoChannels. Tests seed the channels, fetch channel objects, and read maps or resolution
 * blocks from them. The checks cover returned values, the exact object types, who owns each
 * result, and how a null return relates to the error record. Driver state is static and shared, so
 * the fixture resets it around each test.
 */
#include "qmf/qmf.h"

#include "SimDriver/VideoChannels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using SimDriver::ChannelResolution;
using SimDriver::VideoChannel;
using SimDriver::VideoChannelCall;
using SimDriver::VideoChannels;

// unique_ptr does not call its deleter for a null pointer, so a failed lookup can be stored in
// these wrappers without an unref on null.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ChannelPtr = std::unique_ptr<QmfChannel, ObjectUnref>;
using MapPtr = std::unique_ptr<QmfMap, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A resolution block is plain allocated memory and not a GObject, so it goes back through g_free.
struct BlockFree {
    void operator()(QmfResolutions* block) const { g_free(block); }
};
using BlockPtr = std::unique_ptr<QmfResolutions, BlockFree>;

// Gives the exact runtime type, without regard to parents, and needs a non-null object.
GType TypeOf(gpointer object)
{
    return reinterpret_cast<GTypeInstance*>(object)->g_class->g_type;
}

// Accepts derived types too. The tests need both checks: a settings object has its own exact type
// and is also a QMF_TYPE_MAP.
bool IsA(gpointer object, GType type)
{
    return object != nullptr && g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(object), type);
}

// The caller's reference is the only one: dropping it must finalize the object.
void ExpectFreedOnUnref(gpointer object)
{
    ASSERT_TRUE(IsA(object, G_TYPE_OBJECT));
    gpointer watch = object;
    // GLib sets watch to null when the object goes away, so the result can be checked without
    // touching freed memory. A leftover reference would leave watch unchanged.
    g_object_add_weak_pointer(G_OBJECT(object), &watch);
    g_object_unref(object);
    EXPECT_EQ(watch, nullptr);
}

std::vector<QmfChannel*> TakeList(GList* list)
{
    std::vector<QmfChannel*> channels;
    for (GList* item = list; item != nullptr; item = item->next) {
        channels.push_back(static_cast<QmfChannel*>(item->data));
    }
    // Frees the list nodes only; the channel references pass to whoever holds the vector. A null
    // list gives an empty vector.
    g_list_free(list);
    return channels;
}

const VideoChannel kFull{7, 2, "view", true, "quad", 1, {{1920, 1080}, {1280, 720}}};
// The unset type id, layout and source let a test see what callers get when the driver has no
// value.
const VideoChannel kSparse{3, std::nullopt, "input", false, std::nullopt, std::nullopt, {}};
// Shares number 7 with kFull but differs elsewhere, so a lookup by number reveals which of the two
// it picked.
const VideoChannel kSameId{7, 9, "warp", false, "other", 4, {{640, 480}}};

class QmfTest : public testing::Test {
protected:
    // Resetting on both sides keeps one test's channels from reaching the next, even if other code
    // left some behind. The empty-list test depends on it.
    void SetUp() override { VideoChannels::Reset(); }
    void TearDown() override { VideoChannels::Reset(); }
};

// A null list is also what a failure returns, so the untouched error is what marks this as an
// empty result.
TEST_F(QmfTest, NoChannelsIsANullListWithoutError)
{
    GError* error = nullptr;
    EXPECT_EQ(qmf_channel_get_all(&error), nullptr);
    EXPECT_EQ(error, nullptr);
}

TEST_F(QmfTest, ListedChannelsCarryTheirMapsAndOwnershipPassesToTheCaller)
{
    VideoChannels::SetChannels({kFull, kSparse, kSameId});
    GError* error = nullptr;
    const auto channels = TakeList(qmf_channel_get_all(&error));
    ASSERT_EQ(error, nullptr);
    ASSERT_EQ(channels.size(), 3U);

    const struct {
        guint32 id;
        guint32 typeId;
        const char* type;
        gboolean enabled;
        const char* layout;
        guint32 source;
    } expected[] = {
        {7, 2, "view", TRUE, "quad", 1},
        {3, 0xFFFFFFFF, "input", FALSE, "", 0xFFFFFFFF},
        {7, 9, "warp", FALSE, "other", 4},
    };
    for (std::size_t i = 0; i < channels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TypeOf(channels[i]), QMF_TYPE_CHANNEL);
        MapPtr settings(qmf_channel_get_settings(channels[i], &error));
        ASSERT_EQ(error, nullptr);
        MapPtr info(qmf_channel_get_info(channels[i], &error));
        ASSERT_EQ(error, nullptr);
        EXPECT_EQ(TypeOf(settings.get()), QMF_TYPE_CHANNEL_SETTINGS);
        EXPECT_EQ(TypeOf(info.get()), QMF_TYPE_CHANNEL_INFO);
        EXPECT_TRUE(IsA(settings.get(), QMF_TYPE_MAP));
        EXPECT_TRUE(IsA(info.get(), QMF_TYPE_MAP));

        EXPECT_EQ(qmf_map_get_uint32(info.get(), "id", 0xFFFFFFFF), expected[i].id);
        EXPECT_EQ(qmf_map_get_uint32(info.get(), "type.id", 0xFFFFFFFF), expected[i].typeId);
        EXPECT_EQ(qmf_map_get_uint32(info.get(), "source", 0xFFFFFFFF), expected[i].source);
        EXPECT_EQ(qmf_map_get_boolean(settings.get(), "enabled", FALSE), expected[i].enabled);
        // Starts at a value that none of the texts has as its length, so the check fails if the
        // call leaves it unwritten.
        gsize length = 99;
        EXPECT_STREQ(qmf_map_get_string(info.get(), "type", &length, ""), expected[i].type);
        EXPECT_EQ(length, std::strlen(expected[i].type));
        EXPECT_STREQ(qmf_map_get_string(info.get(), "layout", &length, ""), expected[i].layout);
        EXPECT_EQ(length, std::strlen(expected[i].layout));

        // A text belongs to its map, which outlives the channel it came from.
        const char* type = qmf_map_get_string(info.get(), "type", nullptr, nullptr);
        // The maps are still alive here, so this also shows that they hold no reference to their
        // channel.
        ExpectFreedOnUnref(channels[i]);
        EXPECT_STREQ(type, expected[i].type);
        // release() hands the reference over; otherwise the smart pointer would unref the same
        // object again.
        ExpectFreedOnUnref(settings.release());
        ExpectFreedOnUnref(info.release());
    }
}

TEST_F(QmfTest, LookupsFallBackToTheDefault)
{
    VideoChannels::SetChannels({kFull});
    GError* error = nullptr;
    ChannelPtr channel(qmf_channel_get(7, &error));
    ASSERT_TRUE(channel);
    MapPtr info(qmf_channel_get_info(channel.get(), &error));
    ASSERT_TRUE(info);

    // A value of another type, a missing key and a missing map all give the default.
    EXPECT_EQ(qmf_map_get_uint32(info.get(), "type", 5), 5U);
    EXPECT_EQ(qmf_map_get_boolean(info.get(), "id", TRUE), TRUE);
    gsize length = 99;
    EXPECT_STREQ(qmf_map_get_string(info.get(), "id", &length, "fallback"), "fallback");
    // The length describes the text actually returned, here the 8 characters of the default. A
    // null default gives 0.
    EXPECT_EQ(length, 8U);
    EXPECT_EQ(qmf_map_get_string(info.get(), "nothing", &length, nullptr), nullptr);
    EXPECT_EQ(length, 0U);
    EXPECT_EQ(qmf_map_get_uint32(nullptr, "id", 6), 6U);
    EXPECT_EQ(qmf_map_get_uint32(info.get(), nullptr, 6), 6U);
    // Settings keys are not in the information map.
    EXPECT_EQ(qmf_map_get_boolean(info.get(), "enabled", FALSE), FALSE);
}

TEST_F(QmfTest, ChannelByNumber)
{
    // kFull is placed second and kSameId after it, so type id 2 rather than 9 shows that the first
    // match wins, not merely the first channel.
    VideoChannels::SetChannels({kSparse, kFull, kSameId});
    GError* error = nullptr;
    ChannelPtr channel(qmf_channel_get(7, &error));
    ASSERT_TRUE(channel);
    EXPECT_EQ(TypeOf(channel.get()), QMF_TYPE_CHANNEL);
    MapPtr info(qmf_channel_get_info(channel.get(), &error));
    // The first channel with that number.
    EXPECT_EQ(qmf_map_get_uint32(info.get(), "type.id", 0), 2U);

    EXPECT_EQ(qmf_channel_get(4, &error), nullptr);
    ASSERT_NE(error, nullptr);
    // Takes ownership once the error is known to exist; the plain pointer remains usable for the
    // checks below.
    const ErrorPtr owned(error);
    EXPECT_TRUE(g_error_matches(error, QMF_ERROR, QMF_ERROR_NO_SUCH_CHANNEL));
    EXPECT_STREQ(error->message, "No channel with number 4");
}

// The count fills the first 8 bytes and each resolution adds two 4-byte numbers, so two
// resolutions put their values at offsets 8, 12, 16 and 20.
TEST_F(QmfTest, ResolutionBlockIsACountFollowedByWidthHeightPairs)
{
    VideoChannels::SetChannels({kFull, kSparse});
    GError* error = nullptr;
    ChannelPtr full(qmf_channel_get(7, &error));
    BlockPtr block(qmf_channel_get_resolutions(full.get(), nullptr, &error));
    ASSERT_TRUE(block);
    ASSERT_EQ(error, nullptr);

    const auto* bytes = reinterpret_cast<const unsigned char*>(block.get());
    // The second argument serves as a type tag and a buffer. Copying the bytes avoids alignment
    // and aliasing trouble when reading at raw offsets.
    const auto at = [bytes](std::size_t offset, auto value) {
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    EXPECT_EQ(at(0, std::uint64_t{}), 2U);
    const std::uint32_t entries[] = {1920, 1080, 1280, 720};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(at(8 + 4 * i, std::uint32_t{}), entries[i]) << "offset " << 8 + 4 * i;
    }
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(qmf_resolutions_get_entries(block.get())), bytes + 8);

    // No resolutions: still a block, with a zero count.
    ChannelPtr sparse(qmf_channel_get(3, &error));
    BlockPtr empty(qmf_channel_get_resolutions(sparse.get(), nullptr, &error));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count, 0U);

    // The second argument has to be null; a resolution text there is refused, even one that the
    // channel has.
    EXPECT_EQ(qmf_channel_get_resolutions(full.get(), "1920x1080", &error), nullptr);
    ASSERT_NE(error, nullptr);
    const ErrorPtr owned(error);
    EXPECT_TRUE(g_error_matches(error, QMF_ERROR, QMF_ERROR_INVALID_ARGUMENT));
}

TEST_F(QmfTest, ObjectsOfAnotherTypeAreRefused)
{
    VideoChannels::SetChannels({kFull});
    GError* error = nullptr;
    ChannelPtr channel(qmf_channel_get(7, &error));
    MapPtr settings(qmf_channel_get_settings(channel.get(), &error));
    // The cast compiles for any pointer, so the refusal has to come from a runtime type check in
    // the library.
    auto* notAChannel = reinterpret_cast<QmfChannel*>(settings.get());

    const std::function<gpointer()> calls[] = {
        [&] { return qmf_channel_get_settings(nullptr, &error); },
        [&] { return qmf_channel_get_info(notAChannel, &error); },
        [&] { return qmf_channel_get_resolutions(notAChannel, nullptr, &error); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, QMF_ERROR, QMF_ERROR_INVALID_ARGUMENT));
        // GLib expects the error pointer to be null on entry, so it is cleared before the next
        // call.
        g_clear_error(&error);
    }
}

// Each operation fails once when asked to, with or without an error record, then works again.
TEST_F(QmfTest, InjectedFailuresHitTheNextCallOnly)
{
    VideoChannels::SetChannels({kFull});
    GError* error = nullptr;
    // Fetched before any failure is set, since three of the operations below work on this channel.
    ChannelPtr channel(qmf_channel_get(7, &error));
    ASSERT_TRUE(channel);

    // Each operation carries its own release function because the results differ: a list of
    // objects, a single object, or a plain block.
    const struct {
        VideoChannelCall call;
        std::function<gpointer(GError**)> run;
        std::function<void(gpointer)> release;
    } operations[] = {
        {VideoChannelCall::GetAll, [](GError** e) { return static_cast<gpointer>(qmf_channel_get_all(e)); },
            [](gpointer list) { g_list_free_full(static_cast<GList*>(list), g_object_unref); }},
        {VideoChannelCall::GetSettings,
            [&](GError** e) { return static_cast<gpointer>(qmf_channel_get_settings(channel.get(), e)); },
            g_object_unref},
        {VideoChannelCall::GetInfo,
            [&](GError** e) { return static_cast<gpointer>(qmf_channel_get_info(channel.get(), e)); },
            g_object_unref},
        {VideoChannelCall::Get, [](GError** e) { return static_cast<gpointer>(qmf_channel_get(7, e)); },
            g_object_unref},
        {VideoChannelCall::GetResolutions,
            [&](GError** e) { return static_cast<gpointer>(qmf_channel_get_resolutions(channel.get(), nullptr, e)); },
            g_free},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(static_cast<int>(operation.call));
        VideoChannels::FailNext(operation.call, "device busy");
        EXPECT_EQ(operation.run(&error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, QMF_ERROR, QMF_ERROR_FAILED));
        EXPECT_STREQ(error->message, "device busy");
        g_clear_error(&error);

        // Without a message the call returns null and sets no error, so callers cannot rely on the
        // error alone to detect failure.
        VideoChannels::FailNext(operation.call, std::nullopt);
        EXPECT_EQ(operation.run(&error), nullptr);
        EXPECT_EQ(error, nullptr);

        // A third run with nothing injected must succeed, which shows that each failure was used
        // up by one call.
        const gpointer result = operation.run(&error);
        EXPECT_NE(result, nullptr);
        EXPECT_EQ(error, nullptr);
        operation.release(result);
    }
}

} // namespace
