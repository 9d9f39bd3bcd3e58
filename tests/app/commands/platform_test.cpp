// Platform logins and local publishing through vorlane-invoke: the login
// state read from cookie stores made with sqlite3, the runtime's command
// lines and output rules with a stand-in runtime, cancelling a publish
// through its task row, and stopping browsers on a profile.

#include "library_test_support.h"

#include <base/strings.h>
#include <chrono>
#include <commands/platform.h>
#include <commands/user/browser.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <platform/process_files.h>
#include <support/process_watch.h>
#include <poll.h>
#include <support/eventually.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlane::testing {
namespace {

using namespace std::chrono_literals;

const fs::path fixture_resources = fs::path(VORLANE_SOURCE_DIR) / "tests" / "fixtures" / "publish_runtime";

void make_cookie_store(const fs::path& path, const std::vector<std::string>& hosts)
{
    fs::create_directories(path.parent_path());
    std::string sql = "CREATE TABLE cookies (host_key TEXT NOT NULL, name TEXT NOT NULL, value TEXT);";
    for (auto& host : hosts)
        sql += "INSERT INTO cookies VALUES ('" + host + "', 'sessionid', 'x');";
    run_sql(path, sql);
}

bool wait_gone(pid_t pid)
{
    return vorlane::testing::eventually([&] { return !process_alive(pid); });
}

// ---------------------------------------------------------------------------
// Platform texts and profiles
// ---------------------------------------------------------------------------

TEST(PlatformTexts, LabelsAndProfileFolders)
{
    ScopedHome home;
    struct Case {
        std::string text;
        std::string label; // empty: unsupported
        std::string profile;
    } cases[] = {
        { "douyin", "抖音", "douyin-browser-profile" },
        { "DouYin", "抖音", "douyin-browser-profile" },
        { "xhs", "小红书", "platform-auth/xhs-local" },
        { "XHS", "小红书", "platform-auth/xhs-local" },
        { "xiaohongshu", "小红书", "platform-auth/xiaohongshu-local" },
        { "KS", "快手", "platform-auth/ks-local" },
        { "kuaishou", "快手", "platform-auth/kuaishou-local" },
        { "shipinhao", "视频号", "platform-auth/shipinhao-local" },
        { "wechat_channels", "视频号", "platform-auth/wechat_channels-local" },
        { "channels", "视频号", "platform-auth/channels-local" },
        { "小红书", "", "" },
        { " douyin", "", "" },
        { "tiktok", "", "" },
    };
    for (auto& test : cases) {
        auto outcome = call("get_platform_auth_status", { { "platform", test.text } });
        if (test.label.empty()) {
            EXPECT_EQ(outcome.error, "Unsupported platform: " + test.text);
            continue;
        }
        ASSERT_TRUE(outcome.ok) << test.text << ": " << outcome.error;
        EXPECT_EQ(outcome.value["platform"], to_lower_ascii(test.text));
        EXPECT_EQ(outcome.value["platform_label"], test.label);
        EXPECT_EQ(outcome.value["profile_path"], (home.data_dir() / test.profile).string()) << test.text;
    }

    // A megabyte of platform text: the page (and the log) get a bounded start
    // of the failure and its length.
    auto huge = call_all({ { "get_platform_auth_status", { { "platform", std::string(1u << 20, 'x') } } } });
    auto& text = huge.at(0).error;
    EXPECT_TRUE(text.starts_with("Unsupported platform: xxx")) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("… (1048598 bytes)")) << text.substr(text.size() - std::min<size_t>(text.size(), 80));
    EXPECT_LE(text.size(), 65u * 1024);
}

// ---------------------------------------------------------------------------
// Login state
// ---------------------------------------------------------------------------

TEST(PlatformAuthStatus, ReadsTheCookieStoreOfEachState)
{
    ScopedHome home;
    auto profile = home.data_dir() / "platform-auth" / "kuaishou-local";
    auto status = [&] { return reply("get_platform_auth_status", { { "platform", "kuaishou" } }); };

    auto missing = status();
    EXPECT_EQ(missing.dump(), Json({ { "success", true }, { "platform", "kuaishou" }, { "platform_label", "快手" },
                                  { "logged_in", false }, { "profile_path", profile.string() }, { "cookie_db_path", nullptr },
                                  { "cookie_count", 0 }, { "message", "尚未创建快手登录资料目录，请先点击“快手登录”完成一次登录" } })
                                  .dump());

    fs::create_directories(profile / "Default");
    auto no_store = status();
    EXPECT_EQ(no_store["cookie_db_path"], nullptr);
    EXPECT_EQ(no_store["message"], "未检测到快手登录 Cookie，请先点击“快手登录”完成登录后再试");

    // Chromium here keeps the store in Default/; Default/Network/ is preferred when both exist.
    auto store = profile / "Default" / "Cookies";
    make_cookie_store(store, { ".example.com", "www.baidu.com" });
    auto foreign = status();
    EXPECT_EQ(foreign["cookie_db_path"], store.string());
    EXPECT_EQ(foreign["logged_in"], false);
    EXPECT_EQ(foreign["cookie_count"], 0);
    EXPECT_EQ(foreign["message"], "Cookie 文件已存在，但未检测到有效快手登录态；请重新登录");

    auto network_store = profile / "Default" / "Network" / "Cookies";
    make_cookie_store(network_store, { ".kuaishou.com", "cp.kuaishou.com", "id.gifshow.com", ".kuaishou.org" });
    auto found = status();
    EXPECT_EQ(found["cookie_db_path"], network_store.string());
    EXPECT_EQ(found["logged_in"], true);
    EXPECT_EQ(found["cookie_count"], 3);
    EXPECT_EQ(found["message"], "已检测到快手登录态，可直接尝试处理该平台在线视频");

    // The domains are a setting: exactly two, else the defaults.
    EXPECT_EQ(reply("get_platform_auth_status", { { "platform", "ks" } }, {})["cookie_count"], 0); // another profile
    auto configured = reply("get_platform_auth_status", { { "platform", "kuaishou" } }, { { "VORLANE_COOKIE_DOMAINS_KUAISHOU", "kuaishou.org, nothing.test" } });
    EXPECT_EQ(configured["cookie_count"], 1);
    auto broken = reply("get_platform_auth_status", { { "platform", "kuaishou" } }, { { "VORLANE_COOKIE_DOMAINS_KUAISHOU", "kuaishou.org" } });
    EXPECT_EQ(broken["cookie_count"], 3);
}

TEST(PlatformAuthStatus, AFileThatIsNoDatabaseIsReportedAfterItsCopyFailsTheSameWay)
{
    ScopedHome home;
    auto store = home.data_dir() / "platform-auth" / "channels-local" / "Default" / "Network" / "Cookies";
    fs::create_directories(store.parent_path());
    write_file(store, std::string(4096, 'x'));
    auto status = reply("get_platform_auth_status", { { "platform", "channels" } });
    EXPECT_EQ(status["logged_in"], false);
    EXPECT_EQ(status["cookie_count"], 0);
    EXPECT_EQ(status["message"], "暂时无法读取视频号登录态：Failed to count platform cookies: file is not a database。请关闭登录窗口后点击刷新状态。");
    // The copy it was counted in again is gone: session cookies stay neither
    // in the temp folder nor beside the store.
    for (auto& name : folder_entries(home.temp_dir()))
        EXPECT_EQ(name.find("cookies"), std::string::npos) << name;
    EXPECT_EQ(folder_entries(store.parent_path()), std::vector<std::string> { "Cookies" });
}

TEST(PlatformAuthStatus, ReadsAStoreThatAnotherProcessHoldsLocked)
{
    ScopedHome home;
    auto store = home.data_dir() / "douyin-browser-profile" / "Default" / "Network" / "Cookies";
    make_cookie_store(store, { ".douyin.com", "www.iesdouyin.com", ".example.com" });
    platform::ProcessOptions holder;
    holder.program = "/bin/sh";
    holder.arguments = { "-c",
        "(printf 'PRAGMA locking_mode=EXCLUSIVE;\\nBEGIN EXCLUSIVE;\\nINSERT INTO cookies VALUES (\\x27x.douyin.com\\x27, \\x27n\\x27, \\x27v\\x27);\\n.print locked\\n'; "
        "sleep 30) | sqlite3 \"$0\"",
        store.string() };
    auto child = platform::Subprocess::spawn(holder).release_value();
    int out = child.take_stdout_fd();
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + vorlane::testing::patience;
    while (seen.find("locked") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd watched { out, POLLIN, 0 };
        if (::poll(&watched, 1, 100) > 0) {
            char buffer[256];
            auto count = ::read(out, buffer, sizeof buffer);
            if (count <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(count));
        }
    }
    ASSERT_NE(seen.find("locked"), std::string::npos);
    // An ordinary reader is shut out...
    EXPECT_NE(run_program("sqlite3", { store.string(), "SELECT COUNT(*) FROM cookies" }).err.find("locked"), std::string::npos);
    // ...the read-only immutable open is not.
    auto status = reply("get_platform_auth_status", { { "platform", "douyin" } });
    EXPECT_EQ(status["logged_in"], true);
    EXPECT_EQ(status["cookie_count"], 2);
    auto douyin = reply("get_douyin_auth_status", Json::object());
    EXPECT_EQ(douyin["cookie_count"], 2);
    EXPECT_EQ(douyin["message"], "已检测到抖音登录态，可以直接尝试提取在线视频");
    child.kill_tree();
    ::close(out);
}

TEST(PlatformAuthStatus, LockedStoresAreRetriedEveryTwoSeconds)
{
    ScopedHome home;
    auto store = home.data_dir() / "platform-auth" / "xhs-local" / "Default" / "Network" / "Cookies";
    make_cookie_store(store, { ".xiaohongshu.com", "www.xhslink.com" });
    auto status_with = [&](const Json& failures) {
        auto started = std::chrono::steady_clock::now();
        auto status = reply("get_platform_auth_status", { { "platform", "xhs" } }, { { "VORLANE_TEST_COOKIE_OPEN_FAILURES", failures.dump() } });
        return std::pair { status, std::chrono::steady_clock::now() - started };
    };

    // Two locked opens, then the count: rows of a login after two pauses.
    auto [recovered, recovered_time] = status_with({ "The process cannot access the file because it is being used by another process. (os error 32)",
        "sharing violation" });
    EXPECT_EQ(recovered["logged_in"], true);
    EXPECT_EQ(recovered["cookie_count"], 2);
    EXPECT_GE(recovered_time, 4s);

    // A failure that is not a lock is reported at once.
    auto [failed, failed_time] = status_with({ "disk I/O error" });
    EXPECT_EQ(failed["cookie_count"], 0);
    EXPECT_EQ(failed["message"],
        "暂时无法读取小红书登录态：Failed to open cookie db: disk I/O error; copying cookie db to temp also failed: disk I/O error。请关闭登录窗口后点击刷新状态。");
    EXPECT_LT(failed_time, 2s);

    // A lock, then another failure: that failure's row.
    auto [mixed, mixed_time] = status_with({ "os error 32", "no such table: cookies" });
    EXPECT_EQ(mixed["message"], "暂时无法读取小红书登录态：Failed to open cookie db: no such table: cookies; copying cookie db to temp also failed: "
                                "no such table: cookies。请关闭登录窗口后点击刷新状态。");

    // A store that cannot be read but can be copied is counted in the copy,
    // at once and without a trace in the temp folder.
    auto [copied, copied_time] = status_with({ Json { { "direct", "os error 32" } } });
    EXPECT_EQ(copied["logged_in"], true);
    EXPECT_EQ(copied["cookie_count"], 2);
    EXPECT_LT(copied_time, 2s);
    for (auto& name : folder_entries(home.root() / "tmp"))
        EXPECT_EQ(name.find("cookies"), std::string::npos) << name;

    // Locked six times: waiting for verification (count 1 without a login).
    Json always_locked = Json::array();
    for (int index = 0; index < 6; ++index)
        always_locked.push_back("used by another process");
    auto [held, held_time] = status_with(always_locked);
    EXPECT_EQ(held["logged_in"], false);
    EXPECT_EQ(held["cookie_count"], 1);
    EXPECT_EQ(held["message"], "小红书 登录资料正在被浏览器使用，暂时无法直接读取 Cookie。请在登录窗口完成登录后关闭该窗口，再刷新状态或发布。");
    EXPECT_GE(held_time, 10s);

    // The douyin form has no retry: any failure is its fifth message.
    auto douyin_store = home.data_dir() / "douyin-browser-profile" / "Default" / "Network" / "Cookies";
    make_cookie_store(douyin_store, { ".douyin.com" });
    auto douyin = reply("get_douyin_auth_status", Json::object(), { { "VORLANE_TEST_COOKIE_OPEN_FAILURES", R"(["os error 32"])" } });
    EXPECT_EQ(douyin["message"],
        "暂时无法读取登录态：Failed to open cookie db: os error 32; copying cookie db to temp also failed: os error 32。请关闭抖音登录窗口后点击刷新状态。");
    auto douyin_copied = reply("get_douyin_auth_status", Json::object(), { { "VORLANE_TEST_COOKIE_OPEN_FAILURES", R"([{"direct": "os error 32"}])" } });
    EXPECT_EQ(douyin_copied["cookie_count"], 1);
}

TEST(PlatformAuthStatus, LockedTexts)
{
    for (auto text : { "x (os error 32)", "is being used by another process", "used by another process", "a sharing violation" })
        EXPECT_TRUE(is_file_locked_error(text)) << text;
    for (auto text : { "os error 33", "Sharing Violation", "database is locked", "" })
        EXPECT_FALSE(is_file_locked_error(text)) << text;
}

// ---------------------------------------------------------------------------
// The publishing runtime's command lines and output
// ---------------------------------------------------------------------------

class PublishRuntime : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment(const std::string& play)
    {
        return { { "VORLANE_RESOURCE_INSTALL_DIR", fixture_resources.string() }, { "VORLANE_TEST_RUNTIME_PLAY", play },
            { "VORLANE_TEST_RUNTIME_LOG", log.string() }, { "VORLANE_BROWSER", browser.string() } };
    }
    std::vector<nlohmann::ordered_json> runs() { return read_json_lines(log); }
    CommandOutcome publish(const std::string& play, Json args = Json::object())
    {
        Json base = { { "platform", "douyin" }, { "videoPath", "/videos/final.mp4" }, { "tags", Json::array() } };
        base.update(args);
        return call("run_local_platform_publish", base, environment(play));
    }
    void SetUp() override
    {
        // A browser is recognised by its program's name.
        fs::create_directories(browser.parent_path());
        fs::copy_file(VORLANE_BROWSER_STAND_IN_PATH, browser);
        fs::permissions(browser, fs::perms::owner_all);
    }

    ScopedHome home;
    fs::path log = home.root() / "runtime.log";
    fs::path browser = home.root() / "browser" / "chromium";
};

TEST_F(PublishRuntime, PublishCommandLine)
{
    auto profile = home.data_dir() / "platform-auth" / "xhs-local";
    auto done = publish("result", { { "platform", "XHS" }, { "videoPath", "/v/终稿 1.mp4" }, { "title", "-rf 标题" },
                                      { "description", "描述" }, { "tags", { "a", "标签 b", "\"q\"" } } });
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.value.dump(), R"({"success":true,"status":"success","message":"ok"})");
    auto first = runs().at(0);
    EXPECT_EQ(first["argv"], Json({ (fixture_resources / "scripts" / "vl_publish_runtime.cjs").string(), "--mode", "publish", "--platform",
                                 "xhs", "--userDataDir", profile.string(), "--videoPath", "/v/终稿 1.mp4", "--coverPath", "", "--title",
                                 "-rf 标题", "--description", "描述", "--tags", R"(["a","标签 b","\"q\""])", "--autoPublish", "true" }));
    EXPECT_EQ(first["browser"], browser.string());
    EXPECT_TRUE(fs::is_directory(profile));
    EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);

    ASSERT_TRUE(publish("result", { { "coverPath", "/c.png" }, { "autoPublish", false } }).ok);
    auto second = runs().at(1)["argv"];
    EXPECT_EQ(second[10], "/c.png");
    EXPECT_EQ(second[16], "[]");
    EXPECT_EQ(second[18], "false");
    EXPECT_EQ(second[6], (home.data_dir() / "douyin-browser-profile").string());
    ASSERT_TRUE(publish("result", { { "autoPublish", true } }).ok);
    EXPECT_EQ(runs().at(2)["argv"][18], "true");
}

TEST_F(PublishRuntime, PublishOutputRules)
{
    struct Case {
        std::string play;
        std::string platform;
        std::string expected; // the reply's JSON, or "!" and the failure text
    } cases[] = {
        { "several", "douyin", R"({"n":2,"success":true,"status":"scheduled"})" },
        { "success_text", "douyin", R"({"success":"false","message":"text"})" },
        { "exit_after", "kuaishou", "!快手 publish failed: boom" },
        { "no_json", "channels", "!视频号 publish returned no JSON. stdout: plain output stderr: some warning" },
        { "bad_json", "douyin", "!Failed to parse 抖音 publish result: " },
        { "fail_message", "douyin", "!账号受限" },
        { "fail_stderr", "douyin", "!stderr says" },
        { "fail_bare", "xiaohongshu", "!小红书 publish failed" },
    };
    for (auto& test : cases) {
        auto outcome = publish(test.play, { { "platform", test.platform } });
        if (test.expected.starts_with("!")) {
            EXPECT_FALSE(outcome.ok) << test.play;
            if (test.play == "bad_json")
                EXPECT_TRUE(outcome.error.starts_with(test.expected.substr(1))) << outcome.error;
            else
                EXPECT_EQ(outcome.error, test.expected.substr(1)) << test.play;
        } else {
            EXPECT_EQ(outcome.value.dump(), test.expected) << test.play << ": " << outcome.error;
        }
    }
}

TEST_F(PublishRuntime, MissingArgumentsAndScript)
{
    EXPECT_NE(call("run_local_platform_publish", { { "platform", "douyin" }, { "videoPath", "/v.mp4" } }, environment("result")).error.find("tags"),
        std::string::npos);
    EXPECT_EQ(publish("result", { { "platform", "weibo" } }).error, "Unsupported platform: weibo");
    EXPECT_TRUE(runs().empty());

    // Without the script anywhere: the profile is made first, then the lookup fails.
    auto alone = home.root() / "alone";
    fs::create_directories(alone);
    std::error_code error;
    fs::create_hard_link(VORLANE_INVOKE_PATH, alone / "vorlane-invoke", error);
    if (error)
        GTEST_SKIP() << "no hard link: " << error.message();
    auto empty_resources = home.root() / "no-resources";
    fs::create_directories(empty_resources);
    auto run = run_program((alone / "vorlane-invoke").string(), { "open_platform_auth_window", R"({"platform":"channels"})" },
        { { "VORLANE_RESOURCE_INSTALL_DIR", empty_resources.string() } }, home.root());
    EXPECT_EQ(run.err, "vl_publish_runtime.cjs was not found\n");
    EXPECT_TRUE(fs::is_directory(home.data_dir() / "platform-auth" / "channels-local"));
}

TEST_F(PublishRuntime, LoginTakesTheFirstResultLineAndLeavesTheRuntimeRunning)
{
    auto started = std::chrono::steady_clock::now();
    InvokeSession program(environment("result"));
    auto opened = program.call("open_platform_auth_window", { { "platform", "Channels" } });
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    auto profile = home.data_dir() / "platform-auth" / "channels-local";
    EXPECT_EQ(opened.value.dump(), Json({ { "success", true }, { "platform", "channels" }, { "platformLabel", "视频号" },
                                           { "profilePath", (profile / "Default").string() }, { "url", "https://login.example/qr" } })
                                       .dump());
    auto first = runs().at(0);
    EXPECT_EQ(first["argv"], Json({ (fixture_resources / "scripts" / "vl_publish_runtime.cjs").string(), "--mode", "login", "--platform",
                                 "channels", "--userDataDir", profile.string() }));
    // The runtime outlives the command and its writes to the closed pipe.
    vorlane::testing::eventually([&] { return runs().size() >= 2; });
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1]["event"], "alive after the result line");

    EXPECT_EQ(call("open_platform_auth_window", { { "platform", "xhs" } }, environment("fail_message")).error, "登录页打不开");
    EXPECT_EQ(call("open_platform_auth_window", { { "platform", "xhs" } }, environment("fail_bare")).error, "小红书 auth window failed");
    EXPECT_TRUE(call("open_platform_auth_window", { { "platform", "xhs" } }, environment("bad_json"))
                    .error.starts_with("Failed to parse 小红书 auth result: "));
}

TEST_F(PublishRuntime, ASilentLoginIsStoppedWithItsBrowserAtTheLimit)
{
    auto env = environment("silent");
    env["VORLANE_PUBLISH_LOGIN_TIMEOUT_SECONDS"] = "2";
    auto started = std::chrono::steady_clock::now();
    auto outcome = call("open_platform_auth_window", { { "platform", "kuaishou" } }, env);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(outcome.error, "Failed to open 快手 auth window: Publish command timed out after 2 seconds. waiting for the page");
    auto records = runs();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(wait_gone(records[0]["pid"].get<pid_t>()));
    EXPECT_TRUE(wait_gone(records[1]["helper"].get<pid_t>()));
    EXPECT_TRUE(wait_gone(records[1]["browserPid"].get<pid_t>()));
}

TEST_F(PublishRuntime, ACanceledTaskStopsTheRuntimeAndItsBrowser)
{
    auto task = reply("task_create", { { "input", { { "biz", "PublishDelivery" }, { "title", "发布" } } } });
    auto task_id = task["id"].get<std::string>();
    CommandOutcome outcome;
    std::thread run([&] { outcome = publish("silent", { { "taskId", task_id }, { "autoPublish", false } }); });
    vorlane::testing::eventually([&] { return runs().size() >= 2; });
    ASSERT_EQ(runs().size(), 2u);
    reply("task_cancel", { { "taskId", task_id }, { "statusMsg", "用户主动删除任务" } });
    run.join();
    EXPECT_EQ(outcome.error, "Task canceled");
    auto records = runs();
    for (auto pid : { records[0]["pid"], records[1]["helper"], records[1]["browserPid"] })
        EXPECT_TRUE(wait_gone(pid.get<pid_t>())) << pid;
}

// ---------------------------------------------------------------------------
// Browsers on a profile
// ---------------------------------------------------------------------------

class BrowserStop : public ::testing::Test {
protected:
    pid_t start(const fs::path& program, std::vector<std::string> arguments)
    {
        platform::ProcessOptions options;
        options.program = program.string();
        options.arguments = std::move(arguments);
        options.standard_output = platform::OutputMode::Discard;
        options.standard_error = platform::OutputMode::Discard;
        auto child = platform::Subprocess::spawn(options).release_value();
        m_children.push_back(child.pid());
        m_programs.push_back(program);
        m_owned.push_back(std::move(child));
        return m_children.back();
    }
    fs::path browser_named(const std::string& name)
    {
        auto path = home.root() / "programs" / name;
        fs::create_directories(path.parent_path());
        fs::copy_file(VORLANE_BROWSER_STAND_IN_PATH, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Waits until every started process runs its program (and so shows its
    // own arguments), not the copy of the test that started it.
    void settle()
    {
        for (size_t i = 0; i < m_children.size(); ++i) {
            auto exe = fs::path("/proc") / std::to_string(m_children[i]) / "exe";
            ASSERT_TRUE(vorlane::testing::eventually([&] {
                std::error_code error;
                return fs::equivalent(exe, m_programs[i], error);
            })) << m_programs[i];
        }
    }

    ScopedHome home;
    fs::path profile = home.data_dir() / "platform-auth" / "xhs-local";
    std::vector<pid_t> m_children;
    std::vector<fs::path> m_programs;
    std::vector<platform::Subprocess> m_owned;
};

TEST_F(BrowserStop, StopsExactlyTheBrowsersOnTheProfile)
{
    auto chromium = browser_named("chromium");
    auto chrome = browser_named("chrome");
    auto other = browser_named("node");
    auto main_process = start(chromium, { "--user-data-dir=" + profile.string(), "https://x.test/" });
    auto helper = start(chromium, { "--type=renderer", "--user-data-dir=" + profile.string() });
    auto stubborn = start(chrome, { "--ignore-term", "--user-data-dir=" + profile.string() + "/" });
    auto neighbour = start(chromium, { "--user-data-dir=" + profile.string() + "-old" });
    auto parent_profile = start(chromium, { "--user-data-dir=" + profile.parent_path().string() });
    auto mentioned = start(chromium, { "--flag=--user-data-dir=" + profile.string() });
    auto not_a_browser = start(other, { "--user-data-dir=" + profile.string() });
    settle();
    auto started = std::chrono::steady_clock::now();
    kill_edge_for_profile(profile);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    for (auto pid : { main_process, helper, stubborn })
        EXPECT_FALSE(process_alive(pid)) << pid;
    for (auto pid : { neighbour, parent_profile, mentioned, not_a_browser })
        EXPECT_TRUE(process_alive(pid)) << pid;
    // Nothing on the profile: returns at once.
    started = std::chrono::steady_clock::now();
    kill_edge_for_profile(home.root() / "nothing");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(BrowserStop, AsksTheDriverOnTheProfileFirst)
{
    // A runtime driving the browser is asked to stop, so that it closes its
    // browser in order; drivers on other profiles are left alone.
    auto node = browser_named("node");
    auto chromium = browser_named("chromium");
    auto driver = start(node, { "vl_publish_runtime.cjs", "--mode", "login", "--userDataDir", profile.string() });
    auto neighbour = start(node, { "vl_publish_runtime.cjs", "--userDataDir", profile.string() + "-old" });
    auto named_only = start(node, { "vl_publish_runtime.cjs", "--title", "--userDataDir", "--videoPath", profile.string() });
    auto browser = start(chromium, { "--user-data-dir=" + profile.string() });
    settle();
    kill_edge_for_profile(profile);
    EXPECT_FALSE(process_alive(driver));
    EXPECT_FALSE(process_alive(browser));
    EXPECT_TRUE(process_alive(neighbour));
    EXPECT_TRUE(process_alive(named_only));
}

TEST_F(BrowserStop, TheConfiguredBrowserCountsByItsName)
{
    auto custom = browser_named("vivaldi-bin");
    auto pid = start(custom, { "--user-data-dir=" + profile.string() });
    settle();
    kill_edge_for_profile(profile);
    EXPECT_TRUE(process_alive(pid));
    ScopedEnv configured("VORLANE_BROWSER", custom.string());
    kill_edge_for_profile(profile);
    EXPECT_FALSE(process_alive(pid));
}

TEST_F(BrowserStop, DouyinLoginWindowStartsTheBrowserWithItsFlags)
{
    auto chromium = browser_named("chromium");
    auto log = home.root() / "browser.log";
    std::map<std::string, std::string> env { { "VORLANE_BROWSER", chromium.string() }, { "VORLANE_TEST_BROWSER_LOG", log.string() },
        { "VORLANE_DOUYIN_HOME_URL", "https://www.douyin.test/home" } };
    auto douyin_profile = home.data_dir() / "douyin-browser-profile";
    InvokeSession program(env);
    auto first = program.call("open_douyin_auth_window", Json::object()).value;
    EXPECT_EQ(first.dump(), Json({ { "success", true }, { "profilePath", (douyin_profile / "Default").string() } }).dump());
    std::vector<std::string> expected { "--new-window", "--no-first-run", "--no-default-browser-check", "--user-data-dir=" + douyin_profile.string() };
    if (::geteuid() == 0)
        expected.push_back("--no-sandbox");
    expected.push_back("https://www.douyin.test/home");
    EXPECT_EQ(recorded_lines(log, 1), Json(expected).dump() + "\n");
    EXPECT_TRUE(fs::is_directory(douyin_profile));

    // A second window first closes the one already on the profile.
    program.call("open_douyin_auth_window", Json::object());
    recorded_lines(log, 2);
    auto on_profile = [&] {
        std::vector<pid_t> found;
        for (auto pid : platform::listed_process_ids()) {
            auto text = read_proc(pid, "cmdline");
            if (text.find("--user-data-dir=" + douyin_profile.string()) != std::string::npos && text.find("--new-window") != std::string::npos
                && process_alive(pid))
                found.push_back(pid);
        }
        return found;
    };
    auto windows = on_profile();
    EXPECT_EQ(windows.size(), 1u);
    // The login window is the user's while the program runs, and goes with it
    // (this stand-in browser ignores nothing, a real one closes in order).
    auto guardians = guardians_of(program.pid());
    program.end();
    EXPECT_TRUE(wait_until_gone(guardians));
    EXPECT_TRUE(wait_until_gone(windows));

    env["VORLANE_BROWSER"] = (home.root() / "no-such-browser").string();
    EXPECT_EQ(failure("open_douyin_auth_window", Json::object(), env), "Microsoft Edge was not found");
}

}
}

namespace vorlane::testing {
namespace {

// Every browser the program starts keeps Chromium's sandbox for an ordinary
// user: the login windows (the program's own and the publishing runtime's),
// the publish run and both search extractors, each with a browser stand-in
// that records its arguments and exits. Run as root, the test runs the
// program as the unprivileged user "nobody".
TEST(BrowserSandbox, NoBrowserStartsWithoutItsSandbox)
{
    auto root = make_temp_dir("vorlane-sandbox");
    ::chmod(root.c_str(), 0755);
    auto home = root / "home";
    for (auto sub : { "data", "cache", "config", "tmp" })
        fs::create_directories(home / sub);
    auto browser = root / "programs" / "chromium";
    fs::create_directories(browser.parent_path());
    fs::copy_file(VORLANE_BROWSER_STAND_IN_PATH, browser);
    fs::permissions(browser, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    auto video = home / "final.mp4";
    write_file(video, "not really a video");
    auto log = home / "browser.log";

    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        std::error_code error;
        for (auto& entry : fs::recursive_directory_iterator(home, error))
            (void)::lchown(entry.path().c_str(), 65534, 65534);
        (void)::lchown(home.c_str(), 65534, 65534);
        prefix = { "--reuid=65534", "--regid=65534", "--clear-groups", "--", VORLANE_INVOKE_PATH };
    }
    std::map<std::string, std::string> environment {
        { "HOME", home.string() },
        { "XDG_DATA_HOME", (home / "data").string() },
        { "XDG_CACHE_HOME", (home / "cache").string() },
        { "XDG_CONFIG_HOME", (home / "config").string() },
        { "TMPDIR", (home / "tmp").string() },
        { "VORLANE_BROWSER", browser.string() },
        { "VORLANE_TEST_BROWSER_LOG", log.string() },
        { "VORLANE_TEST_BROWSER_EXIT", "1" },
        { "VORLANE_DOUYIN_HOME_URL", "http://127.0.0.1:9/" },
    };
    auto invoke = [&](const std::string& name, const Json& args) {
        auto arguments = prefix;
        arguments.push_back(name);
        arguments.push_back(args.dump());
        return prefix.empty() ? run_program(VORLANE_INVOKE_PATH, { name, args.dump() }, environment)
                              : run_program("setpriv", arguments, environment);
    };
    struct Call {
        std::string name;
        Json args;
        size_t browsers; // at least this many browser starts
    } calls[] = {
        { "open_douyin_auth_window", Json::object(), 1 },
        { "open_platform_auth_window", { { "platform", "xiaohongshu" } }, 1 },
        { "run_local_platform_publish", { { "platform", "kuaishou" }, { "videoPath", video.string() }, { "tags", Json::array() } }, 1 },
        // The Node.js extractor cannot drive the stand-in; the Python one then renders the page with it too.
        { "industry_hot_search_videos", { { "input", { { "searchUrl", "https://www.douyin.com/search/x" } } } }, 2 },
    };
    for (auto& call : calls) {
        SCOPED_TRACE(call.name);
        fs::remove(log);
        auto run = invoke(call.name, call.args);
        auto lines = read_json_lines(log);
        EXPECT_GE(lines.size(), call.browsers) << run.out << run.err;
        for (auto& arguments : lines) {
            for (auto& argument : arguments)
                EXPECT_NE(argument.get<std::string>(), "--no-sandbox") << arguments.dump();
        }
    }
    // The profiles hold the user's logins: every folder of them is the owner's alone.
    auto data = home / "data" / "com.vorlaneai.app";
    for (auto folder : { data / "douyin-browser-profile", data / "platform-auth", data / "platform-auth" / "xiaohongshu-local",
             data / "platform-auth" / "kuaishou-local" }) {
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    std::error_code error;
    fs::remove_all(root, error);
}

}
}
