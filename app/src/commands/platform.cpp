#include "platform.h"

#include <atomic>
#include <base/json.h>
#include <base/log.h>
#include <base/sqlite.h>
#include <base/strings.h>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <platform/folders.h>
#include <mutex>
#include <commands/user/browser.h>
#include <commands/user/command_utils.h>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlane {

static constexpr std::string_view log_target = "vorlaneai::platform";

namespace {

struct PlatformEntry {
    std::string_view key;
    std::initializer_list<std::string_view> texts;
    std::string_view label;
    std::string_view domains_setting;
    std::array<std::string_view, 2> default_domains;
};

// The platforms, each with the texts that name it and its two cookie domains:
// the main domain and its share-link domain (douyin), its short-link domain
// (xiaohongshu), the platform's second domain (kuaishou), or the channels
// subdomain of the messaging platform and that platform's domain (channels).
const PlatformEntry platforms[] = {
    { "douyin", { "douyin" }, "抖音", "VORLANE_COOKIE_DOMAINS_DOUYIN", { "douyin.com", "iesdouyin.com" } },
    { "xiaohongshu", { "xiaohongshu", "xhs" }, "小红书", "VORLANE_COOKIE_DOMAINS_XIAOHONGSHU", { "xiaohongshu.com", "xhslink.com" } },
    { "kuaishou", { "kuaishou", "ks" }, "快手", "VORLANE_COOKIE_DOMAINS_KUAISHOU", { "kuaishou.com", "gifshow.com" } },
    { "channels", { "channels", "wechat_channels", "shipinhao" }, "视频号", "VORLANE_COOKIE_DOMAINS_CHANNELS",
        { "channels.weixin.qq.com", "weixin.qq.com" } },
};

const PlatformEntry* find_platform(std::string_view text)
{
    auto lowered = to_lower_ascii(text);
    for (auto& entry : platforms) {
        for (auto accepted : entry.texts)
            if (lowered == accepted)
                return &entry;
    }
    return nullptr;
}

Result<const PlatformEntry*> supported_platform(std::string_view text)
{
    if (auto* entry = find_platform(text))
        return entry;
    return Error("Unsupported platform: " + std::string(text));
}

// The configured pair of domains when the setting names exactly two, else the
// defaults (a broken setting must not make every login look missing).
std::array<std::string, 2> cookie_domains(const PlatformEntry& entry)
{
    std::array<std::string, 2> domains { std::string(entry.default_domains[0]), std::string(entry.default_domains[1]) };
    const char* configured = std::getenv(std::string(entry.domains_setting).c_str());
    if (!configured || trim(configured).empty())
        return domains;
    std::vector<std::string> parts;
    for (auto& part : split(configured, ','))
        if (auto domain = to_lower_ascii(trim(part)); !domain.empty())
            parts.push_back(domain);
    if (parts.size() != 2) {
        log::warn(log_target, "{} must name two domains separated by a comma; the defaults are used", entry.domains_setting);
        return domains;
    }
    return { parts[0], parts[1] };
}

bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

std::atomic<CookieOpenFailureHook> cookie_open_failure_hook { nullptr };

Result<int64_t> count_cookies(const fs::path& database, const std::vector<std::string>& patterns, std::string_view statement_failure)
{
    auto opened = sqlite::Database::open_immutable(database);
    if (opened.is_error())
        return Error("Failed to open cookie db: " + opened.error().message);
    auto& db = opened.value();
    std::string query = "SELECT COUNT(*) FROM cookies WHERE ";
    std::vector<sqlite::Value> values;
    for (size_t index = 0; index < patterns.size(); ++index) {
        if (index > 0)
            query += " OR ";
        query += fmt::format("host_key LIKE ?{}", index + 1);
        values.emplace_back(patterns[index]);
    }
    auto rows = db.query(query, values);
    if (rows.is_error())
        return Error(std::string(statement_failure) + rows.error().message);
    if (rows.value().empty() || rows.value().front().empty())
        return Error(std::string(statement_failure) + "no row");
    auto count = sqlite::as_int(rows.value().front().front());
    if (!count)
        return Error(std::string(statement_failure) + "the count is not an integer");
    return *count;
}

std::string system_error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// A copy of the cookie store in the temp folder, for a count that failed on
// the store itself (a browser in the middle of writing it, say). The copy
// holds the user's session cookies: it is created new (never through a file
// or link already there) and readable by the owner alone.
Result<fs::path> copy_cookie_store(const fs::path& database, std::string_view platform)
{
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto copy = platform::temp_dir() / fmt::format("vorlane-{}-cookies-{}.sqlite", to_lower_ascii(platform), milliseconds);
    int source = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return Error(system_error_text(errno));
    int target = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        auto code = errno;
        ::close(source);
        return Error(system_error_text(code));
    }
    std::optional<std::string> failure;
    char buffer[1 << 16];
    while (!failure) {
        auto count = ::read(source, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            failure = system_error_text(errno);
            break;
        }
        if (count == 0)
            break;
        for (ssize_t written = 0; written < count && !failure;) {
            auto step = ::write(target, buffer + written, static_cast<size_t>(count - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step < 0)
                failure = system_error_text(errno);
            else
                written += step;
        }
    }
    ::close(source);
    if (::close(target) != 0 && !failure)
        failure = system_error_text(errno);
    if (failure) {
        std::error_code ignored;
        fs::remove(copy, ignored);
        return Error(*failure);
    }
    return copy;
}

// The count in the store, else in a copy of it (removed again afterwards);
// when even the copy cannot be made, both failures.
Result<int64_t> count_cookies_or_copy(const fs::path& database, const std::vector<std::string>& patterns, std::string_view statement_failure,
    std::string_view platform)
{
    std::optional<CookieOpenFailure> held;
    if (auto hook = cookie_open_failure_hook.load())
        held = hook();
    auto counted = held ? Result<int64_t>(Error("Failed to open cookie db: " + held->text)) : count_cookies(database, patterns, statement_failure);
    if (!counted.is_error())
        return counted;
    auto copy = held && held->copy_fails ? Result<fs::path>(Error(held->text)) : copy_cookie_store(database, platform);
    if (copy.is_error())
        return Error(counted.error().message + "; copying cookie db to temp also failed: " + copy.error().message);
    auto from_copy = count_cookies(copy.value(), patterns, statement_failure);
    std::error_code ignored;
    fs::remove(copy.value(), ignored);
    return from_copy;
}

std::vector<std::string> pattern_list(const std::array<std::string, 2>& patterns) { return { patterns[0], patterns[1] }; }

}

void set_cookie_open_failure_hook_for_testing(CookieOpenFailureHook hook) { cookie_open_failure_hook.store(hook); }

Result<std::string> platform_label(std::string_view text)
{
    auto* entry = TRY(supported_platform(text));
    return std::string(entry->label);
}

Result<fs::path> platform_profile_dir(const AppHandle& app, std::string_view text)
{
    auto lowered = to_lower_ascii(text);
    TRY(platform_label(lowered));
    if (lowered == "douyin")
        return douyin_browser_profile_dir(app);
    auto data_dir = app.app_data_dir();
    if (data_dir.is_error())
        return Error("Failed to get app data dir: " + data_dir.error().message);
    return data_dir.value() / "platform-auth" / (lowered + "-local");
}

Result<std::array<std::string, 2>> platform_cookie_patterns(std::string_view text)
{
    auto* entry = TRY(supported_platform(text));
    auto domains = cookie_domains(*entry);
    return std::array<std::string, 2> { "%" + domains[0] + "%", "%" + domains[1] + "%" };
}

fs::path profile_cookie_database(const fs::path& profile)
{
    auto network = profile / "Default" / "Network" / "Cookies";
    auto plain = profile / "Default" / "Cookies";
    if (!path_exists(network) && path_exists(plain))
        return plain;
    return network;
}

Result<int64_t> count_matching_cookies(const fs::path& database, const std::vector<std::string>& patterns)
{
    return count_cookies(database, patterns, "Failed to count platform cookies: ");
}

Result<int64_t> count_platform_cookies(const fs::path& database, std::string_view platform)
{
    if (!path_exists(database))
        return 0;
    auto patterns = TRY(platform_cookie_patterns(platform));
    return count_cookies_or_copy(database, pattern_list(patterns), "Failed to count platform cookies: ", platform);
}

Result<int64_t> count_douyin_cookies(const fs::path& database)
{
    if (!path_exists(database))
        return 0;
    auto patterns = TRY(platform_cookie_patterns("douyin"));
    return count_cookies_or_copy(database, pattern_list(patterns), "Failed to count Douyin cookies: ", "douyin");
}

bool is_file_locked_error(std::string_view text)
{
    for (auto marker : { "os error 32", "being used by another process", "used by another process", "sharing violation" })
        if (text.find(marker) != std::string_view::npos)
            return true;
    return false;
}

void kill_edge_for_profile(const fs::path& profile) { stop_browsers_on_profile(profile); }

// ---------------------------------------------------------------------------
// Login state
// ---------------------------------------------------------------------------

namespace {

struct AuthStatus {
    std::string platform;
    std::string label;
    bool logged_in = false;
    fs::path profile;
    std::optional<fs::path> cookie_db;
    int64_t cookie_count = 0;
    std::string message;

    Json to_json() const
    {
        return Json {
            { "success", true },
            { "platform", platform },
            { "platform_label", label },
            { "logged_in", logged_in },
            { "profile_path", profile.string() },
            { "cookie_db_path", cookie_db ? Json(cookie_db->string()) : Json(nullptr) },
            { "cookie_count", cookie_count },
            { "message", message },
        };
    }
};

constexpr int locked_retries = 5;
constexpr std::chrono::seconds locked_retry_pause { 2 };

Result<Json> get_platform_auth_status(AppHandle& app, const CommandArgs& args)
{
    auto platform = TRY(args.text("platform"));
    auto label = TRY(platform_label(platform));
    AuthStatus status;
    status.platform = to_lower_ascii(platform);
    status.label = label;
    status.profile = TRY(platform_profile_dir(app, platform));
    auto database = profile_cookie_database(status.profile);
    if (!path_exists(status.profile)) {
        status.message = fmt::format("尚未创建{0}登录资料目录，请先点击“{0}登录”完成一次登录", label);
        return status.to_json();
    }
    if (!path_exists(database)) {
        status.message = fmt::format("未检测到{0}登录 Cookie，请先点击“{0}登录”完成登录后再试", label);
        return status.to_json();
    }
    status.cookie_db = database;

    auto judge = [&](const Result<int64_t>& counted) {
        if (counted.is_error()) {
            status.message = fmt::format("暂时无法读取{}登录态：{}。请关闭登录窗口后点击刷新状态。", label, counted.error().message);
        } else if (counted.value() > 0) {
            status.logged_in = true;
            status.cookie_count = counted.value();
            status.message = fmt::format("已检测到{}登录态，可直接尝试处理该平台在线视频", label);
        } else {
            status.message = fmt::format("Cookie 文件已存在，但未检测到有效{}登录态；请重新登录", label);
        }
    };
    auto counted = count_platform_cookies(database, status.platform);
    for (int retry = 0; counted.is_error() && is_file_locked_error(counted.error().message); ++retry) {
        if (retry == locked_retries) {
            // Still held by a login window: the page shows it as waiting for
            // verification (a cookie count without a login).
            status.cookie_count = 1;
            status.message = fmt::format(
                "{} 登录资料正在被浏览器使用，暂时无法直接读取 Cookie。请在登录窗口完成登录后关闭该窗口，再刷新状态或发布。", label);
            return status.to_json();
        }
        std::this_thread::sleep_for(locked_retry_pause);
        counted = count_platform_cookies(database, status.platform);
    }
    judge(counted);
    return status.to_json();
}

Result<Json> get_douyin_auth_status(AppHandle& app, const CommandArgs&)
{
    AuthStatus status;
    status.platform = "douyin";
    status.label = "抖音";
    status.profile = TRY(douyin_browser_profile_dir(app));
    auto database = profile_cookie_database(status.profile);
    if (!path_exists(status.profile)) {
        status.message = "尚未创建抖音登录资料目录，请先点击“抖音登录”完成一次扫码登录";
        return status.to_json();
    }
    if (!path_exists(database)) {
        status.message = "未检测到抖音登录 Cookie，请先点击“抖音登录”扫码后再试";
        return status.to_json();
    }
    status.cookie_db = database;
    auto counted = count_douyin_cookies(database);
    if (counted.is_error()) {
        status.message = "暂时无法读取登录态：" + counted.error().message + "。请关闭抖音登录窗口后点击刷新状态。";
    } else if (counted.value() > 0) {
        status.logged_in = true;
        status.cookie_count = counted.value();
        status.message = "已检测到抖音登录态，可以直接尝试提取在线视频";
    } else {
        status.message = "Cookie 文件已存在，但未检测到有效抖音登录态；请重新扫码登录";
    }
    return status.to_json();
}

// ---------------------------------------------------------------------------
// Login windows and publishing
// ---------------------------------------------------------------------------

std::string douyin_home_url()
{
    const char* configured = std::getenv("VORLANE_DOUYIN_HOME_URL");
    if (configured && !trim(configured).empty())
        return trim(configured);
    return "https://www.douyin.com/";
}

std::chrono::seconds login_timeout()
{
    if (const char* configured = std::getenv("VORLANE_PUBLISH_LOGIN_TIMEOUT_SECONDS")) {
        std::string_view text(configured);
        unsigned seconds = 0;
        auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (code == std::errc() && end == text.data() + text.size() && seconds > 0)
            return std::chrono::seconds(seconds);
    }
    return std::chrono::seconds(360);
}

Result<Json> open_douyin_auth_window(AppHandle& app, const CommandArgs&)
{
    auto profile = TRY(douyin_browser_profile_dir(app));
    kill_edge_for_profile(profile);
    if (auto created = create_profile_folder(profile); created.is_error())
        return Error("Failed to create Douyin browser profile: " + created.error().message);
    auto browser = find_browser();
    if (!browser)
        return Error("Microsoft Edge was not found");
    platform::ProcessOptions options;
    options.program = browser->string();
    options.arguments = { "--new-window", "--no-first-run", "--no-default-browser-check", "--user-data-dir=" + profile.string() };
    if (browser_needs_no_sandbox()) {
        log::warn(log_target, "running as root: the login browser runs without its sandbox");
        options.arguments.push_back("--no-sandbox");
    }
    options.arguments.push_back(douyin_home_url());
    // A window the user closes: nothing is captured and the program does not
    // wait for it, but it goes when the program goes.
    options.standard_input = platform::StandardInput::Null;
    options.standard_output = platform::OutputMode::Discard;
    options.standard_error = platform::OutputMode::Discard;
    auto spawned = platform::Subprocess::spawn(options);
    if (spawned.is_error())
        return Error("Failed to open Douyin auth window: " + spawned.error().message);
    platform::Subprocess::reap_in_background(spawned.release_value());
    return Json { { "success", true }, { "profilePath", (profile / "Default").string() } };
}

// Steps shared by the login window and the publish run: the platform, its
// profile freed of browsers and created, and the runtime script.
struct RuntimeStart {
    std::string platform;
    std::string label;
    fs::path profile;
    fs::path script;
};

Result<RuntimeStart> prepare_runtime(AppHandle& app, const std::string& platform)
{
    RuntimeStart start;
    start.label = TRY(platform_label(platform));
    start.platform = to_lower_ascii(platform);
    start.profile = TRY(platform_profile_dir(app, platform));
    kill_edge_for_profile(start.profile);
    if (auto created = create_profile_folder(start.profile); created.is_error())
        return Error(fmt::format("Failed to create {} browser profile: {}", start.label, created.error().message));
    auto script = resolve_script_path(app, "vl_publish_runtime.cjs");
    if (!script)
        return Error("vl_publish_runtime.cjs was not found");
    start.script = *script;
    return start;
}

ChildCommand runtime_command(const RuntimeStart& start, std::string_view mode)
{
    auto command = hidden_command("node");
    command.arguments = { start.script.string(), "--mode", std::string(mode), "--platform", start.platform, "--userDataDir", start.profile.string() };
    add_browser_environment(command);
    return command;
}

bool is_result_line(std::string_view line) { return lenient_trimmed_text(line).starts_with('{'); }

// A result line holds one object; deeper nesting than this is not a result.
constexpr size_t result_depth = 64;

// The first result line of a login run, read with a deadline.
class LoginOutput {
public:
    explicit LoginOutput(int fd)
        : m_fd(fd)
    {
    }
    ~LoginOutput() { close(); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // The first result line, or none when the deadline passed first. An
    // ended output is looked at again every 100 ms until the deadline.
    Result<std::optional<std::string>> first_result_line(std::chrono::steady_clock::time_point deadline)
    {
        constexpr size_t longest_line = 4u << 20;
        char buffer[8192];
        while (true) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return std::optional<std::string>();
            if (m_ended) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), deadline - now));
                continue;
            }
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            pollfd watched { m_fd, POLLIN, 0 };
            int ready = ::poll(&watched, 1, static_cast<int>(std::min<int64_t>(wait.count(), 1000)));
            if (ready < 0 && errno != EINTR)
                return Error(std::string("Failed to read from child process: ") + std::strerror(errno));
            if (ready <= 0)
                continue;
            auto count = ::read(m_fd, buffer, sizeof buffer);
            if (count < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return Error(std::string("Failed to read from child process: ") + std::strerror(errno));
            }
            if (count == 0) {
                m_ended = true;
                // The last line may end without a line break.
                if (!m_pending.empty() && is_result_line(m_pending))
                    return std::optional<std::string>(std::exchange(m_pending, {}));
                m_pending.clear();
                continue;
            }
            m_pending.append(buffer, static_cast<size_t>(count));
            size_t start = 0;
            for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n', start)) {
                auto line = std::string_view(m_pending).substr(start, end - start);
                if (is_result_line(line))
                    return std::optional<std::string>(std::string(line));
                start = end + 1;
            }
            m_pending.erase(0, start);
            // A line that never ends is no result line: it is dropped.
            if (m_pending.size() > longest_line)
                m_pending.clear();
        }
    }

private:
    int m_fd = -1;
    bool m_ended = false;
    std::string m_pending;
};

// What a runtime's error output collects while it runs; a login run that
// goes on after its result line drains it in the background, so the text is
// shared with that thread.
struct ErrorOutput {
    std::mutex mutex;
    std::string bytes;
    bool done = false;
    std::condition_variable ended;

    // What was collected once the output ended, or after `limit` at most.
    std::string wait_for_end(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        ended.wait_for(lock, limit, [this] { return done; });
        return bytes;
    }
};

std::shared_ptr<ErrorOutput> drain_error_output(int fd)
{
    auto output = std::make_shared<ErrorOutput>();
    std::thread([output, fd] {
        // Only the first part is kept: a runtime that writes without end
        // must not fill the memory of a login window that stays open.
        constexpr size_t kept = 1u << 20;
        char buffer[8192];
        while (true) {
            auto count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            std::lock_guard lock(output->mutex);
            if (output->bytes.size() < kept)
                output->bytes.append(buffer, std::min(static_cast<size_t>(count), kept - output->bytes.size()));
        }
        ::close(fd);
        std::lock_guard lock(output->mutex);
        output->done = true;
        output->ended.notify_all();
    }).detach();
    return output;
}

std::optional<std::string> non_empty_message(const Json& result)
{
    auto found = result.find("message");
    if (found != result.end() && found->is_string() && !found->get<std::string>().empty())
        return found->get<std::string>();
    return std::nullopt;
}

bool reports_failure(const Json& result)
{
    auto found = result.find("success");
    return found != result.end() && found->is_boolean() && !found->get<bool>();
}

Result<Json> open_platform_auth_window(AppHandle& app, const CommandArgs& args)
{
    auto platform = TRY(args.text("platform"));
    auto start = TRY(prepare_runtime(app, platform));
    auto wrapped = [&](const std::string& failure) { return Error(fmt::format("Failed to open {} auth window: {}", start.label, failure)); };

    auto spawned = platform::Subprocess::spawn(runtime_command(start, "login"));
    if (spawned.is_error())
        return wrapped("Failed to start child process: " + spawned.error().message);
    auto child = spawned.release_value();
    auto started = std::chrono::steady_clock::now();
    auto errors = drain_error_output(child.take_stderr_fd());
    LoginOutput output(child.take_stdout_fd());
    auto limit = login_timeout();

    auto line = output.first_result_line(started + limit);
    if (line.is_error() || !line.value()) {
        // The runtime and its browser (which runs in a process group of its
        // own) are both stopped, so no window is left without an owner.
        kill_process_tree(child);
        output.close();
        kill_edge_for_profile(start.profile);
        auto stderr_text = lenient_trimmed_text(errors->wait_for_end(std::chrono::seconds(5)));
        if (line.is_error())
            return wrapped(line.error().message);
        return wrapped(fmt::format("Publish command timed out after {} seconds. {}", limit.count(), stderr_text));
    }

    // From here on the login window belongs to the user: the runtime lives on
    // until it is closed. Its output pipe is closed (it writes nothing more
    // there), its error output is drained and dropped, and it is reaped when
    // it ends.
    output.close();
    platform::Subprocess::reap_in_background(std::move(child));

    auto parsed = parse_bounded_json(lenient_trimmed_text(*line.value()), result_depth);
    if (parsed.is_error())
        return Error(fmt::format("Failed to parse {} auth result: {}", start.label, parsed.error().message));
    auto& result = parsed.value();
    if (result.is_object() && reports_failure(result))
        return Error(non_empty_message(result).value_or(start.label + " auth window failed"));
    Json url = nullptr;
    if (result.is_object())
        if (auto found = result.find("url"); found != result.end())
            url = *found;
    log::info(log_target, "{} login window opened", start.platform);
    return Json {
        { "success", true },
        { "platform", start.platform },
        { "platformLabel", start.label },
        { "profilePath", (start.profile / "Default").string() },
        { "url", url },
    };
}

// The tags as the runtime takes them: one compact JSON array, non-ASCII
// characters written as they are.
std::string tags_argument(const std::vector<std::string>& tags)
{
    try {
        return Json(tags).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception&) {
        return "[]";
    }
}

std::optional<std::string> last_result_line(std::string_view text)
{
    std::optional<std::string> last;
    size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (is_result_line(line))
            last = std::string(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return last;
}

Result<Json> run_local_platform_publish(AppHandle& app, const CommandArgs& args)
{
    auto platform = TRY(args.text("platform"));
    auto video_path = TRY(args.text("videoPath"));
    auto cover_path = TRY(args.optional_text("coverPath")).value_or("");
    auto title = TRY(args.optional_text("title")).value_or("");
    auto description = TRY(args.optional_text("description")).value_or("");
    auto tags = TRY(args.text_list("tags"));
    auto auto_publish = TRY(args.optional_flag("autoPublish")).value_or(true);
    auto task_id = TRY(args.optional_text("taskId"));
    auto start = TRY(prepare_runtime(app, platform));

    auto command = runtime_command(start, "publish");
    // Every value is an argument of its own: a title that begins with "-" is
    // still the title (the runtime takes the item after each option as its value).
    for (auto& item : { std::string("--videoPath"), video_path, std::string("--coverPath"), cover_path, std::string("--title"), title,
             std::string("--description"), description, std::string("--tags"), tags_argument(tags), std::string("--autoPublish"),
             std::string(auto_publish ? "true" : "false") })
        command.arguments.push_back(item);
    log::info(log_target, "publishing to {} (task {})", start.platform, task_id.value_or("none"));
    auto run = run_cancellable_child(app, std::move(command), task_id);
    // The runtime's browser runs in a process group of its own; whatever is
    // left of it on this profile (after a cancel, or a runtime that died) stops too.
    kill_edge_for_profile(start.profile);
    if (run.is_error())
        return run.release_error();
    auto standard_output = to_valid_utf8(run.value().stdout_bytes);
    auto standard_error = lenient_trimmed_text(run.value().stderr_bytes);
    if (run.value().status != 0)
        return Error(fmt::format("{} publish failed: {}", start.label, standard_error));
    auto line = last_result_line(standard_output);
    if (!line)
        return Error(fmt::format("{} publish returned no JSON. stdout: {} stderr: {}", start.label, lenient_trimmed_text(standard_output),
            standard_error));
    auto parsed = parse_bounded_json(lenient_trimmed_text(*line), result_depth);
    if (parsed.is_error())
        return Error(fmt::format("Failed to parse {} publish result: {}", start.label, parsed.error().message));
    auto& result = parsed.value();
    if (result.is_object() && reports_failure(result)) {
        if (auto message = non_empty_message(result))
            return Error(*message);
        if (!standard_error.empty())
            return Error(standard_error);
        return Error(start.label + " publish failed");
    }
    return result;
}

const CommandEntry commands[] = {
    // {} -> PlatformAuthStatus of the douyin profile
    { "get_douyin_auth_status", CommandKind::Async, get_douyin_auth_status },
    // {platform} -> PlatformAuthStatus {success, platform, platform_label, logged_in, profile_path, cookie_db_path, cookie_count, message}
    { "get_platform_auth_status", CommandKind::Async, get_platform_auth_status },
    // {} -> {success, profilePath}: the browser on the douyin profile at its home page
    { "open_douyin_auth_window", CommandKind::Async, open_douyin_auth_window },
    // {platform} -> {success, platform, platformLabel, profilePath, url}: the runtime's login window
    { "open_platform_auth_window", CommandKind::Async, open_platform_auth_window },
    // {platform, videoPath, coverPath?, title?, description?, tags, autoPublish?, taskId?} -> the runtime's result object
    { "run_local_platform_publish", CommandKind::Async, run_local_platform_publish },
};

}

std::span<const CommandEntry> platform_commands() { return commands; }

}
