/*
 * Drives DriverQuery against the simulated camera and checks what it leaves in the driver as well
 * as what it returns. A test adds a transform to CameraDriver, builds a query on the core thread
 * through OnCore, and then registers, updates and unregisters it while failures are injected into
 * single requests or mmap calls. The query counts its users: while it is registered, further users
 * share one driver registration and one mapping. Tests that touch the driver end by checking that
 * no registration, mapping or recorded fault is left behind.
 */
#include "Service/Backend/KORVEX8/DriverQuery.hpp"

#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Service/DriverFixture.hpp"

#include "SimDriver/SymbolCounters.hpp"
#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace VXR::ImagePipeline::Service;
using SimDriver::CameraDriver;
using SimDriver::CameraRequest;
using SimDriver::Symbol;
using SimDriver::SymbolCounters;
using SimDriver::TransformKey;
using SimDriver::TransformType;
using VXR::Testing::Contains;
using MatrixQuery = DriverQuery<merval_transform_matrix>;
using Result = std::pair<bool, bool>;

// The three collections differ in content, and the third also in length, so a comparison of bytes
// tells a fresh mapping from a stale or truncated one.
const std::vector<std::byte> kMatrix = SimDriver::TransformData::MatrixCollection({{1, 0, 0, 1, 2, 3}});
const std::vector<std::byte> kOtherMatrix = SimDriver::TransformData::MatrixCollection({{2, 0, 0, 2, 5, 6}});
const std::vector<std::byte> kThreeMatrices =
    SimDriver::TransformData::MatrixCollection({{1, 0, 0, 1, 0, 0}, {0, 1, 1, 0, 0, 0}, {3, 0, 0, 3, 7, 8}});

// Queries are addressed by TransformInfo and the simulated driver by TransformKey; both must name
// the same channel, step and transform channel, or the driver would not find the transform that
// was added.
TransformInfo InfoOf(const TransformKey& key)
{
    return TransformInfo::Make(key.channel, key.stepName, key.transformChannel);
}

// Copies the bytes out, so the result stays valid after the query drops its mapping. A null
// mapping gives an empty vector, which the tests use as the sign that nothing is mapped.
template <typename T>
std::vector<std::byte> ReadableBytes(const DriverQuery<T>& query)
{
    const auto* data = reinterpret_cast<const std::byte*>(query.GetMappedData());
    return data == nullptr ? std::vector<std::byte>{} : std::vector<std::byte>(data, data + query.GetReadableSize());
}

// Adds up both symbols because a mapping may be made through either one. The counters are running
// totals, so callers compare two readings instead of expecting an absolute number.
std::uint64_t Mmaps()
{
    return SymbolCounters::Get(Symbol::mmap) + SymbolCounters::Get(Symbol::mmap64);
}

// The expected text starts at the closing bracket of the log prefix and ends with the newline, so
// the variable prefix is left out while the rest of the line must match exactly.
std::string Refusal(unsigned long request, int error)
{
    return "] IOCTL: '" + std::to_string(request) + "' - Failed with error: " + std::strerror(error) + "\n";
}

class DriverQueryTest : public VXR::Testing::DriverFixture {
protected:
    // Call it after the query has been unregistered. Faults are compared with an empty vector, not
    // just tested for emptiness, so a failure prints the faults themselves; the context tells
    // which round of a loop failed.
    void ExpectDriverClean(const std::string& context)
    {
        EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U) << context;
        EXPECT_EQ(CameraDriver::LiveMappings(), 0U) << context;
        EXPECT_EQ(CameraDriver::Faults(), std::vector<std::string>{}) << context;
    }

    const TransformKey m_Key{1, "trfm_rotate", 0};
};

TEST_F(DriverQueryTest, UsersShareOneRegistrationAndOneMapping)
{
    // Two columns by one row need the two raw entries given here. The query must hand these bytes
    // on unchanged.
    SimDriver::TransformData::Table table;
    table.columns = 2;
    table.rows = 1;
    table.raw = {{16, 32}, {48, 64}};
    const auto bytes = SimDriver::TransformData::TableCollection({table});
    CameraDriver::AddTransform(m_Key, TransformType::Table, bytes);
    MakeBackend();

    OnCore([&] {
        DriverQuery<merval_transform_tables> query(*m_Backend, InfoOf(m_Key));
        EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 0U) << "the constructor asks nothing";

        EXPECT_TRUE(query.Register());
        EXPECT_TRUE(query.Register());
        // The count goes 0, 1, 2 with the two Register calls, yet the driver sees one request. On
        // the way back the first Unregister only lowers it to 1, and the second, reaching 0,
        // releases the mapping and the registration.
        EXPECT_EQ(query.GetUseCount(), 2U);
        EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 1U);
        EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U);
        EXPECT_EQ(CameraDriver::LiveMappings(), 1U);
        EXPECT_EQ(query.GetTransformInfo().type, MERVAL_TYPE_TABLE) << "the driver's answer is kept";
        EXPECT_EQ(ReadableBytes(query), bytes);

        EXPECT_TRUE(query.Unregister());
        EXPECT_TRUE(query.IsRegistered());
        EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U);
        EXPECT_EQ(CameraDriver::LiveMappings(), 1U);

        EXPECT_TRUE(query.Unregister());
        EXPECT_FALSE(query.IsRegistered());
        EXPECT_EQ(query.GetMappedData(), nullptr);
        EXPECT_EQ(query.GetReadableSize(), 0U);
        EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Unregister), 1U);
    });
    ExpectDriverClean("after the last user");
}

TEST_F(DriverQueryTest, RefusedRegistrationIsLoggedAndTriedAgainByTheNextUser)
{
    CameraDriver::AddTransform(m_Key, TransformType::Matrix, kMatrix);
    MakeBackend();
    for (const int error : {EBUSY, EIO}) {
        m_Capture.Clear();
        // An injected failure is used up by one request: the first Register below meets it and the
        // second gets through.
        CameraDriver::FailRequest(CameraRequest::Register, error);
        OnCore([&] {
            MatrixQuery query(*m_Backend, InfoOf(m_Key));
            EXPECT_FALSE(query.Register()) << error;
            EXPECT_FALSE(query.IsRegistered()) << error;
            // A refused Register still counts its caller as a user. The count is therefore 2 after
            // the retry, and two Unregister calls are needed to bring it back to 0.
            EXPECT_EQ(query.GetUseCount(), 1U) << error;
            EXPECT_EQ(CameraDriver::LiveMappings(), 0U) << error;

            // The first user's failure must not make the second one a mere count.
            EXPECT_TRUE(query.Register()) << error;
            EXPECT_TRUE(query.IsRegistered()) << error;
            EXPECT_EQ(ReadableBytes(query), kMatrix) << error;
            EXPECT_TRUE(query.Unregister()) << error;
            EXPECT_TRUE(query.Unregister()) << error;
        });
        EXPECT_TRUE(Contains(m_Capture.Err(), Refusal(DriverRequest::RegisterToTransform, error))) << error;
        ExpectDriverClean(std::strerror(error));
    }
}

TEST_F(DriverQueryTest, UnregisteredQueryUpdatesWithoutAskingTheDriver)
{
    CameraDriver::AddTransform(m_Key, TransformType::Matrix, kMatrix);
    MakeBackend();
    OnCore([&] {
        // This query is never registered, while the one below has been registered and released
        // again. Both must answer from their own state, which the request count of zero after the
        // block confirms.
        DriverQuery<VXR::TransformSystem::TransformTypePassThrough> passThrough(*m_Backend, InfoOf(m_Key));
        EXPECT_EQ(passThrough.Update(), Result(false, false));

        MatrixQuery query(*m_Backend, InfoOf(m_Key));
        ASSERT_TRUE(query.Register());
        ASSERT_TRUE(query.Unregister());
        EXPECT_EQ(query.Update(), Result(false, false));
    });
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdatedTransform), 0U);
    ExpectDriverClean("");
}

TEST_F(DriverQueryTest, UpdateFollowsTheDriversRecord)
{
    // One row describes a change made on the driver's side and what a single Update must make of
    // it. The first half of result is success, the second tells that the type changed; mmaps
    // counts the new mappings that Update may attempt, failed ones included.
    struct Case {
        const char* name;
        std::function<void(const TransformKey&)> change;
        bool failMmap;
        Result result;
        merval_transform_type type;
        // Empty when nothing may stay mapped.
        std::vector<std::byte> readable;
        std::uint64_t mmaps;
    };
    const Case cases[] = {
        {"nothing changed", [](const TransformKey&) {}, false, {true, false}, MERVAL_TYPE_MATRIX, kMatrix, 0},
        {"moved",
            [](const TransformKey& key) {
                // The new bytes are as long as the old ones, so the changed offset alone has to
                // cause the one new mapping.
                CameraDriver::MoveTransform(key);
                CameraDriver::SetTransformBytes(key, kOtherMatrix);
            },
            false, {true, false}, MERVAL_TYPE_MATRIX, kOtherMatrix, 1},
        {"moved, mapping fails", [](const TransformKey& key) { CameraDriver::MoveTransform(key); }, true,
            {false, false}, MERVAL_TYPE_MATRIX, {}, 1},
        {"type changed", [](const TransformKey& key) { CameraDriver::SetTransformType(key, TransformType::Table); },
            false, {true, true}, MERVAL_TYPE_TABLE, {}, 0},
        {"shrunk", [](const TransformKey& key) { CameraDriver::SetTransformSize(key, 4); }, false, {true, false},
            MERVAL_TYPE_MATRIX, {kMatrix.begin(), kMatrix.begin() + 4}, 0},
        {"grown in place", [](const TransformKey& key) { CameraDriver::SetTransformBytes(key, kThreeMatrices); },
            false, {true, false}, MERVAL_TYPE_MATRIX, kThreeMatrices, 1},
        {"grown, mapping fails", [](const TransformKey& key) { CameraDriver::SetTransformSize(key, 4096); }, true,
            {false, false}, MERVAL_TYPE_MATRIX, {}, 1},
    };
    MakeBackend();
    for (const auto& c : cases) {
        // The case name serves as step name, so every round works on a transform of its own and
        // changes from earlier rounds cannot leak in.
        const TransformKey key{2, c.name, 1};
        CameraDriver::AddTransform(key, TransformType::Matrix, kMatrix);
        OnCore([&] {
            MatrixQuery query(*m_Backend, InfoOf(key));
            ASSERT_TRUE(query.Register()) << c.name;
            c.change(key);
            // Read after the change and before Update, this is the record the query has to end up
            // with, even where the mapping fails.
            const auto state = CameraDriver::GetTransform(key);
            if (c.failMmap) {
                CameraDriver::FailMmap(ENOMEM);
            }
            // Taken after Register, so the mapping made there is not counted. Shrinking to 4 bytes
            // then gives a difference of 0, as the old mapping still covers them, while growing
            // gives 1.
            const auto mmapsBefore = Mmaps();

            EXPECT_EQ(query.Update(), c.result) << c.name;
            EXPECT_EQ(Mmaps() - mmapsBefore, c.mmaps) << c.name;
            // Neither a failed mapping nor a changed type ends the registration; the user still
            // has to call Unregister.
            EXPECT_TRUE(query.IsRegistered()) << c.name;
            const TransformInfo& info = query.GetTransformInfo();
            EXPECT_EQ(info.type, c.type) << c.name;
            EXPECT_EQ(info.size, state->size) << c.name;
            EXPECT_EQ(info.offset, state->offset) << c.name;
            EXPECT_EQ(ReadableBytes(query), c.readable) << c.name;
            // A remapped query must hold one mapping, not two, so the old one has to be gone by
            // now. In the rows with no readable bytes it must be gone as well, although no new one
            // took its place.
            EXPECT_EQ(CameraDriver::LiveMappings(), c.readable.empty() ? 0U : 1U) << c.name;
            // Whatever the driver reports now, the mapping goes with the length it was made with.
            EXPECT_TRUE(query.Unregister()) << c.name;
        });
        ExpectDriverClean(c.name);
    }
}

TEST_F(DriverQueryTest, FailedMappingLeavesTheQueryRegisteredUntilAnUpdateMapsIt)
{
    CameraDriver::AddTransform(m_Key, TransformType::Matrix, kMatrix);
    MakeBackend();
    CameraDriver::FailMmap(ENOMEM);
    OnCore([&] {
        MatrixQuery query(*m_Backend, InfoOf(m_Key));
        EXPECT_FALSE(query.Register());
        // Registering and mapping are separate steps. The driver accepted the request, so the
        // query counts as registered although Register returned false for the missing mapping.
        EXPECT_TRUE(query.IsRegistered());
        EXPECT_EQ(query.GetMappedData(), nullptr);
        EXPECT_EQ(query.GetReadableSize(), 0U);

        // Unlike after a refused registration, nothing is retried here: the query is already
        // registered, so this call returns true with the data still unmapped. Callers must check
        // the mapped pointer and not rely on the result alone.
        EXPECT_TRUE(query.Register()) << "a second user only counts";
        EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 1U);
        EXPECT_EQ(query.GetMappedData(), nullptr);

        // The driver's record has not changed since Register, so it is the missing mapping that
        // makes Update map the data.
        EXPECT_EQ(query.Update(), Result(true, false));
        EXPECT_EQ(ReadableBytes(query), kMatrix);
        EXPECT_TRUE(query.Unregister());
        EXPECT_TRUE(query.Unregister());
    });
    EXPECT_TRUE(Contains(m_Capture.Err(), "] Failed to map 28 bytes of transform data at offset 0: " +
                                              std::string(std::strerror(ENOMEM)) + " [" + InfoOf(m_Key).ToString() +
                                              "]\n"));
    ExpectDriverClean("");
}

TEST_F(DriverQueryTest, RefusedUpdateKeepsRecordAndMapping)
{
    CameraDriver::AddTransform(m_Key, TransformType::Matrix, kMatrix);
    MakeBackend();
    for (const int error : {EBUSY, EIO}) {
        m_Capture.Clear();
        OnCore([&] {
            MatrixQuery query(*m_Backend, InfoOf(m_Key));
            ASSERT_TRUE(query.Register()) << error;
            // The driver now holds a longer collection while the query's record still has the old
            // size. The mapping shows the driver's memory, so after the refused update the first
            // kMatrix.size() bytes already have the new content, and the rest becomes readable
            // with the next successful update.
            CameraDriver::SetTransformBytes(m_Key, kThreeMatrices);
            CameraDriver::FailRequest(CameraRequest::UpdatedTransform, error);

            EXPECT_EQ(query.Update(), Result(false, false)) << error;
            EXPECT_EQ(query.GetTransformInfo().size, kMatrix.size()) << error;
            EXPECT_EQ(ReadableBytes(query), std::vector<std::byte>(kThreeMatrices.begin(),
                                                 kThreeMatrices.begin() + kMatrix.size()))
                << error;

            EXPECT_EQ(query.Update(), Result(true, false)) << error;
            EXPECT_EQ(ReadableBytes(query), kThreeMatrices) << error;
            EXPECT_TRUE(query.Unregister()) << error;
        });
        EXPECT_TRUE(Contains(m_Capture.Err(), Refusal(DriverRequest::QueryUpdatedTransform, error))) << error;
        // Puts the short collection back for the next error; otherwise its Register would start
        // with the long one and the size check after the refused update would fail.
        CameraDriver::SetTransformBytes(m_Key, kMatrix);
        ExpectDriverClean(std::strerror(error));
    }
}

TEST_F(DriverQueryTest, RefusedUnregistrationIsLoggedWithTheTransform)
{
    CameraDriver::AddTransform(m_Key, TransformType::Matrix, kMatrix);
    MakeBackend();
    CameraDriver::FailRequest(CameraRequest::Unregister, EIO);
    OnCore([&] {
        MatrixQuery query(*m_Backend, InfoOf(m_Key));
        ASSERT_TRUE(query.Register());
        // Even when the driver refuses, the query gives up its mapping and its registered state,
        // so calling Unregister on it again is no way to retry.
        EXPECT_FALSE(query.Unregister());
        EXPECT_FALSE(query.IsRegistered());
        EXPECT_EQ(query.GetMappedData(), nullptr);
        EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
        // The driver still holds it; let it go so the device closes cleanly.
        TransformInfo info = query.GetTransformInfo();
        m_Backend->UnregisterFromTransform(info);
    });
    const std::string err = m_Capture.Err();
    const auto refusal = err.find(Refusal(DriverRequest::UnregisterFromTransform, EIO));
    const auto transform = err.find("] Failed to unregister the following transform: StepName: 'trfm_rotate', "
                                    "Channel: '1', TransformChannel: '0'\n");
    // Both positions must be found before they are compared, since npos is the largest value and
    // would distort the order check. The driver's refusal has to come before the line naming the
    // transform.
    ASSERT_NE(refusal, std::string::npos) << err;
    ASSERT_NE(transform, std::string::npos) << err;
    EXPECT_LT(refusal, transform);
    ExpectDriverClean("");
}

} // namespace
