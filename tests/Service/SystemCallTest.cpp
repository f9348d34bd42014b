/*
 * Checks the wrappers around open, close and ioctl, mostly with real descriptors, and the
 * exceptions they turn errno values into. A failed open or close gives Exception::System. For
 * ioctl a bad descriptor, an unknown request or a record that is too short is an assertion, while
 * other refusals become Exception::IOCTL. Since no device is needed, the result handler is also
 * called directly with errno set by hand.
 */
#include "Service/SystemCall.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/IOCTL.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

namespace SystemCall = VXR::ImagePipeline::Service::SystemCall;

// Runs the call and returns a copy of the exception it throws, so the caller can examine it after
// the handler has ended. An exception of another type passes through and fails the test, and so
// does a call that throws nothing.
template <typename TException, typename TCall>
TException Catch(TCall call)
{
    try {
        call();
    } catch (const TException& e) {
        return e;
    }
    throw std::runtime_error("expected exception was not thrown");
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // Searching backwards from position 0 can match only at the very start, so the rest of the
    // text is not scanned.
    return text.rfind(prefix, 0) == 0;
}

TEST(AssertTest, PassesOrThrowsWithPrefix)
{
    EXPECT_NO_THROW(VXR::Assert(true, "never"));
    const auto e = Catch<VXR::Exception::Base>([] { VXR::Assert(false, "Transformation matrix is not invertible!"); });
    EXPECT_STREQ(e.what(), "ASSERT: Transformation matrix is not invertible!");
}

TEST(SystemCallTest, OpenAndCloseRealFiles)
{
    const int fd = SystemCall::OpenFileDescriptor("/proc/self/stat", O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_NO_THROW(SystemCall::CloseFileDescriptor(fd));

    // The number was released by the first close and nothing was opened since, so the second close
    // gets EBADF.
    const auto closed = Catch<VXR::Exception::System>([fd] { SystemCall::CloseFileDescriptor(fd); });
    EXPECT_EQ(closed.GetErrorCode(), EBADF);
    EXPECT_EQ(closed.GetError().category(), std::generic_category());
    EXPECT_EQ(std::string(closed.what()),
        "Failed to close file descriptor: '" + std::to_string(fd) + "'. Error: Bad file descriptor");
}

TEST(SystemCallTest, OpenMissingPathThrowsSystemError)
{
    const auto e = Catch<VXR::Exception::System>(
        [] { SystemCall::OpenFileDescriptor("/nonexistent/datacache0", O_RDWR); });
    EXPECT_EQ(e.GetErrorCode(), ENOENT);
    EXPECT_EQ(std::string(e.what()),
        "Failed to open file descriptor: '/nonexistent/datacache0'. Error: No such file or directory");
}

class IOCTLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(m_Pipe), 0);
        // A writable array is needed because mkstemp puts the generated name into it.
        char path[] = "/tmp/ioctl-test-XXXXXX";
        m_File = mkstemp(path);
        ASSERT_GE(m_File, 0);
        // The file loses its name at once but lives on until its descriptor is closed, so nothing
        // stays behind even if the test aborts.
        unlink(path);
    }
    void TearDown() override
    {
        close(m_Pipe[0]);
        close(m_Pipe[1]);
        close(m_File);
    }

    // GoogleTest runs TearDown even after a failed assertion in SetUp. With -1 as the start value,
    // closing a descriptor that was never opened merely fails.
    int m_Pipe[2] = {-1, -1};
    int m_File = -1;
};

TEST_F(IOCTLTest, BadDescriptorAndUnknownRequestAreAssertions)
{
    struct Case {
        const char* name;
        int fd;
        std::string text;
    };
    // Duplicating and closing gives a number that was valid a moment ago and now refers to
    // nothing.
    const int closedFd = dup(m_File);
    close(closedFd);
    const Case cases[] = {
        {"closed descriptor", closedFd, "ASSERT: IOCTL: Bad file descriptor"},
        {"regular file", m_File, "ASSERT: IOCTL: Inappropriate ioctl for device"},
    };
    for (const auto& c : cases) {
        std::byte record[0x54] = {};
        // The overloads with and without a record must report the same failure.
        for (bool withData : {false, true}) {
            try {
                if (withData) {
                    SystemCall::IOCTL(c.fd, 0xC0543902UL, record);
                } else {
                    SystemCall::IOCTL(c.fd, 0xC0543902UL);
                }
                ADD_FAILURE() << c.name << ": no exception";
            } catch (const VXR::Exception::IOCTL&) {
                ADD_FAILURE() << c.name << ": must not be reported as a refused request";
            } catch (const VXR::Exception::Base& e) {
                EXPECT_EQ(std::string(e.what()), c.text) << c.name;
            }
        }
    }
}

TEST_F(IOCTLTest, RequestWithDataFillsTheRecord)
{
    ASSERT_EQ(write(m_Pipe[1], "abc", 3), 3);
    int pending = 0;
    EXPECT_EQ(SystemCall::IOCTL(m_Pipe[0], FIONREAD, std::as_writable_bytes(std::span(&pending, 1))), 0);
    EXPECT_EQ(pending, 3);
}

TEST_F(IOCTLTest, RecordShorterThanTheRequestIsRefusedBeforeTheCall)
{
    // A pipe would refuse the code with ENOTTY: the size check must come first.
    std::byte record[0x53] = {};
    // The request code carries its record size in bits 16 to 29: 0xC0543902 holds 0x54, which is
    // 84 bytes, one more than this record has. The message prints the code in decimal.
    const auto e = Catch<VXR::Exception::Base>([&] { SystemCall::IOCTL(m_Pipe[0], 0xC0543902UL, record); });
    EXPECT_EQ(std::string(e.what()),
        "ASSERT: IOCTL: '3226745090' - Record of 83 bytes is shorter than the 84 bytes of the request");

    // At exactly 84 bytes the size check passes, and the refusal now comes from the call on a
    // regular file.
    std::byte exact[0x54] = {};
    const auto refused = Catch<VXR::Exception::Base>([&] { SystemCall::IOCTL(m_File, 0xC0543902UL, exact); });
    EXPECT_EQ(std::string(refused.what()), "ASSERT: IOCTL: Inappropriate ioctl for device");
}

TEST(IOCTLResultHandlerTest, ResultsAndRefusals)
{
    EXPECT_EQ(SystemCall::IOCTLResultHandler(0, 1), 0);
    EXPECT_EQ(SystemCall::IOCTLResultHandler(7, 1), 7);

    // The handler takes the reason from errno when the result is -1, so errno is set immediately
    // before the call.
    errno = EBUSY;
    const auto busy = Catch<VXR::Exception::IOCTL>([] { SystemCall::IOCTLResultHandler(-1, 0xC0543902UL); });
    EXPECT_EQ(busy.GetErrorCode(), 16);
    EXPECT_EQ(std::string(busy.what()), "IOCTL: '3226745090' - Failed with error: Device or resource busy");

    errno = EINTR;
    const auto interrupted = Catch<VXR::Exception::IOCTL>([] { SystemCall::IOCTLResultHandler(-1, 5); });
    EXPECT_EQ(interrupted.GetErrorCode(), EINTR);
    EXPECT_TRUE(StartsWith(interrupted.what(), "IOCTL: '5' - Failed with error: "));
}

} // namespace
