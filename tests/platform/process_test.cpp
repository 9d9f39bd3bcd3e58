#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/process.h>
#include <string>
#include <unistd.h>

using namespace vorlane;

TEST(Subprocess, ChildGetsOnlyItsStandardStreams)
{
    // A descriptor left inheritable (no close-on-exec), as another library
    // or a parent process may leave one.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    platform::ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = { "-c", "ls /proc/self/fd" };
    auto process = platform::Subprocess::spawn(options);
    ASSERT_FALSE(process.is_error()) << process.error().message;
    auto out = platform::read_all_and_close(process.value().take_stdout_fd());
    (void)platform::read_all_and_close(process.value().take_stderr_fd());
    EXPECT_TRUE(process.value().wait().success());
    ::close(leaked);
    // 0, 1, 2 and the one `ls` opens for the listing itself; the leaked one
    // would make a fifth.
    int count = 0;
    for (char c : out)
        count += c == '\n';
    EXPECT_EQ(count, 4) << out;
}
