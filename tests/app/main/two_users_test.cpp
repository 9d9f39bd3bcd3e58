#include <base/json.h>
#include <gtest/gtest.h>
#include <support/test_env.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vorlane;
using vorlane::testing::make_temp_dir;
using vorlane::testing::run_program;
using vorlane::testing::ToolRun;
using vorlane::testing::write_file;
namespace fs = std::filesystem;

namespace {

struct User {
    uid_t uid;
    fs::path home;
    fs::path temp() const { return home / "cache" / "com.vorlaneai.app" / "tmp"; }
};

// Two users of one machine share /tmp. With TMPDIR unset, as in a session
// that sets none, each one's jobs and start-up keep to that user's own temp
// folder. Run as root the users are "nobody" and a uid without an account;
// otherwise the test's own user with two homes.
class TwoUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_temp_dir("vorlane-two-users");
        ::chmod(root.c_str(), 0755);
        video = root / "talk.mp4";
        auto made = run_program("ffmpeg", { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v",
                                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string() });
        ASSERT_EQ(made.exit_code, 0) << made.err;
        ::chmod(video.c_str(), 0644);
        as_root = ::geteuid() == 0;
        for (uid_t uid : as_root ? std::vector<uid_t> { 65534, 65533 } : std::vector<uid_t> { ::getuid(), ::getuid() }) {
            User user { uid, root / ("user-" + std::to_string(users.size() + 1)) };
            for (auto sub : { "", "data", "cache", "config" }) {
                fs::create_directories(user.home / sub);
                if (as_root)
                    (void)::chown((user.home / sub).c_str(), uid, uid);
            }
            users.push_back(user);
        }
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(root, error);
    }

    // The calls through vorlane-invoke as that user, one reply a line.
    std::vector<Json> invoke(const User& user, const std::vector<std::pair<std::string, Json>>& calls) const
    {
        std::string input;
        for (auto& [name, args] : calls)
            input += Json { { "cmd", name }, { "args", args } }.dump() + "\n";
        std::vector<std::string> arguments;
        if (as_root) {
            auto id = std::to_string(user.uid);
            arguments = { "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "env" };
        }
        arguments.insert(arguments.end(), { "-u", "TMPDIR", VORLANE_INVOKE_PATH, "-" });
        std::map<std::string, std::string> environment {
            { "HOME", user.home.string() },
            { "XDG_DATA_HOME", (user.home / "data").string() },
            { "XDG_CACHE_HOME", (user.home / "cache").string() },
            { "XDG_CONFIG_HOME", (user.home / "config").string() },
            { "LOG_FILTER", "error" },
        };
        auto run = run_program(as_root ? "setpriv" : "env", arguments, environment, user.home, input);
        std::vector<Json> replies;
        size_t start = 0;
        for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
            replies.push_back(Json::parse(run.out.substr(start, end - start), nullptr, false));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return replies;
    }

    // Recognition's track and the watermark tool's preview link of the talk,
    // both in the user's own scratch folder.
    void expect_jobs_succeed(const User& user) const
    {
        auto replies = invoke(user, { { "extract_audio", { { "videoPath", video.string() } } }, { "create_video_link", { { "videoPath", video.string() } } } });
        ASSERT_EQ(replies.size(), 2u);
        for (auto& reply : replies)
            ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        auto scratch = (user.temp() / "vorlane-temp").string() + "/";
        EXPECT_TRUE(replies[0]["value"]["audio_path"].get<std::string>().starts_with(scratch)) << replies[0].dump();
        EXPECT_TRUE(replies[1]["value"].get<std::string>().starts_with(scratch)) << replies[1].dump();
        struct stat info {};
        ASSERT_EQ(::stat(user.temp().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user.uid);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    fs::path root;
    fs::path video;
    bool as_root = false;
    std::vector<User> users;
};

TEST_F(TwoUsers, JobsAndStartUpsKeepToEachUsersOwnTempFolder)
{
    auto& first = users[0];
    auto& second = users[1];
    expect_jobs_succeed(first);
    expect_jobs_succeed(second);

    // What the first user's export left in its one-sentence folder stays
    // through the second user's start; the first user's own start clears it.
    auto frame = first.temp() / "one-sentence-pixi" / "frame.png";
    write_file(frame, "the first user's");
    if (as_root) {
        (void)::chown(frame.parent_path().c_str(), first.uid, first.uid);
        (void)::chown(frame.c_str(), first.uid, first.uid);
    }
    invoke(second, { { "greet", { { "name", "x" } } } });
    EXPECT_TRUE(fs::exists(frame));
    invoke(first, { { "greet", { { "name", "x" } } } });
    EXPECT_FALSE(fs::exists(frame));

    // Both at once.
    std::thread other([&] { expect_jobs_succeed(second); });
    expect_jobs_succeed(first);
    other.join();
}

}
