// The argument fuzz of every command: each name of the command table is called
// through the dispatcher, as the window's bridge calls it, first to learn the
// argument keys its body reads, then with each key (and the whole payload)
// replaced by values of the wrong type, nulls, huge and deeply nested values
// and paths that climb out of their folders. Every call must answer; a crash or
// a sanitizer report ends the run. Among the paths are a FIFO, a socket,
// devices and links to them and to the user's own files. tools/fuzz_commands.sh builds it with
// AddressSanitizer and UndefinedBehaviorSanitizer and runs it in a sandbox.
//
//   vorlane-command-fuzz [--only NAME | --from NAME] [--quick] [--paths] [--timeout SECONDS]
//
// --paths gives each key only the paths that are no regular files and the
// links, a short run that finds the commands that wait on one.
//
// It sets up its own home, points every server at 127.0.0.1:9 (nothing
// listens there) and replaces the opener, so nothing leaves the machine and
// no file manager opens. A file outside every media folder stands in for the
// user's own files; it must be untouched at the end.
//
// The calls start from valid arguments: real media made with ffmpeg's
// generators, a resource folder with a font, compositions and pages that
// render, and a saved project. Besides each key, the fuzz mutates what lies
// inside JSON texts and objects (a composition's layers, their styles), and
// chains the session commands (begin, write, finish) with the session of
// the step before. A call that gets no answer within its time is a hang: the
// children left running are killed and the run goes on. In the sandbox of
// tools/fuzz_commands.sh, anything written to /tmp or /dev/shm outside the
// fuzz's own folder is a fault too.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <commands/command.h>
#include <commands/command_table.h>
#include <commands/dispatcher.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <glib.h>
#include <main/application.h>
#include <main/setup.h>
#include <platform/process.h>
#include <map>
#include <mutex>
#include <set>
#include <shell/events.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace vorlane;
namespace fs = std::filesystem;

namespace {

class CountingEvents final : public shell::EventSink {
public:
    void emit(const std::string&, Json) override { ++count; }
    std::atomic<uint64_t> count { 0 };
};

// Keys the bodies read, per command, from whatever thread they run on.
std::mutex g_keys_mutex;
std::map<std::string, std::vector<std::string>, std::less<>> g_keys;

void observe_key(std::string_view command, std::string_view key)
{
    std::lock_guard lock(g_keys_mutex);
    auto& keys = g_keys[std::string(command)];
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.emplace_back(key);
}

std::vector<std::string> keys_of(const std::string& command)
{
    std::lock_guard lock(g_keys_mutex);
    auto found = g_keys.find(command);
    return found == g_keys.end() ? std::vector<std::string> {} : found->second;
}

struct Outcome {
    bool answered = false;
    bool ok = false;
    Json value;
};

struct Stats {
    uint64_t calls = 0;
    uint64_t resolved = 0;
    uint64_t rejected = 0;
    std::vector<std::string> unanswered;
};

// How long a call may take before it counts as a hang (--timeout SECONDS).
auto call_timeout = std::chrono::seconds(60);

Outcome call_command(CommandDispatcher& dispatcher, const std::string& name, Json args, Stats& stats)
{
    // As the bridge does: the page's arguments arrive as text.
    Json payload = Json::parse(args.dump());
    ++stats.calls;
    // The loop is shared with the reply: a reply that comes after the time-out
    // still finds it.
    std::shared_ptr<GMainLoop> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
    auto outcome = std::make_shared<Outcome>();
    auto reply = std::make_shared<shell::Reply>(name, [outcome, loop](bool ok, Json value) {
        outcome->ok = ok;
        outcome->value = std::move(value);
        outcome->answered = true;
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        }, g_main_loop_ref(loop.get()), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    });
    if (!dispatcher.dispatch(shell::Call { name, shell::Payload(std::move(payload)), reply }))
        reply->reject("Command " + name + " not found");
    reply.reset();
    if (!outcome->answered) {
        auto timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, guint(call_timeout.count()), +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        }, g_main_loop_ref(loop.get()), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
        g_main_loop_run(loop.get());
        if (!outcome->answered) {
            stats.unanswered.push_back(name + " " + args.dump().substr(0, 200));
            // Whatever the call started must not run on into the next calls.
            platform::kill_detached_descendants(::getpid());
        } else {
            g_source_remove(timer);
        }
    }
    while (g_main_context_iteration(nullptr, FALSE)) { }
    if (outcome->answered)
        ++(outcome->ok ? stats.resolved : stats.rejected);
    return *outcome;
}

std::string error_text(const Outcome& outcome)
{
    return outcome.value.is_string() ? outcome.value.get<std::string>() : outcome.value.dump();
}

Json nested(int depth, bool arrays)
{
    Json value = arrays ? Json::array() : Json::object();
    for (int i = 0; i < depth; ++i) {
        Json outer = arrays ? Json::array({ std::move(value) }) : Json { { "a", std::move(value) } };
        value = std::move(outer);
    }
    return value;
}

struct Sandbox {
    fs::path root;
    fs::path canary_file;
    fs::path canary_dir;
    // Paths that are no regular files: a reader or writer that opens one
    // without care waits for ever (a FIFO, a socket) or never ends (/dev/zero).
    std::vector<std::string> special_paths;
};

// Values that do not fit: wrong types, extremes, huge and deep ones, and paths
// that climb out of their folders towards the sandbox's stand-in for the
// user's own files.
std::vector<Json> hostile_values(const Sandbox& sandbox, bool quick)
{
    std::vector<Json> values = {
        nullptr, true, false, 0, -1, 1, 2147483648LL, -2147483649LL, INT64_MAX, INT64_MIN, UINT64_MAX,
        1e308, -1e308, 1.5, -0.0, 4.9e-324, 1e19, -1e19,
        "", " ", "x", "0", "-1", "1e308", "null", "true", "[]", "{}",
        std::string("nul\0inside", 10), "\n\r\t", "沃岚🎬", std::string("\xe2\x80\xae", 3) + "gnp.exe",
        "..", ".", "/", "../../../../../../../../outside/canary.txt", "..\\..\\..\\outside\\canary.txt",
        sandbox.canary_file.string(), sandbox.canary_dir.string(), "file://" + sandbox.canary_file.string(),
        "file:///" + sandbox.canary_file.string(), "asset://localhost/" + sandbox.canary_file.string(),
        "http://127.0.0.1:9/x.mp4", "https://127.0.0.1:9/x.png?token=abc", "ftp://127.0.0.1:9/x",
        "%2e%2e%2f%2e%2e%2foutside", "C:\\Windows\\System32\\drivers\\etc\\hosts", "~/x", "$(touch /tmp/x)",
        "concat:" + sandbox.canary_file.string(), "-i", "--help",
        (sandbox.root / "home" / "work" / "link-to-canary.mp4").string(), (sandbox.root / "home" / "work" / "link-to-dir").string(),
        Json::array(), Json::object(), Json::array({ nullptr }), Json::array({ 1, "x", nullptr, Json::object() }),
        Json::array({ "a", "b" }), Json { { "id", 1e308 }, { "path", "../../outside" }, { "url", "file:///etc" } },
        Json { { "id", -1 }, { "name", nullptr }, { "items", Json::array({ nullptr, 1, "x" }) } },
        nested(200, true), nested(200, false),
    };
    for (auto& path : sandbox.special_paths) {
        values.push_back(path);
        values.push_back("file://" + path);
    }
    if (!quick) {
        values.push_back(std::string(1 << 20, 'a'));
        values.push_back(std::string(1 << 20, '/'));
        std::string long_path;
        while (long_path.size() < 64 * 1024)
            long_path += "../";
        values.push_back(long_path + "outside/canary.txt");
        Json many = Json::array();
        for (int i = 0; i < 100000; ++i)
            many.push_back(i);
        values.push_back(std::move(many));
        Json wide = Json::object();
        for (int i = 0; i < 10000; ++i)
            wide[fmt::format("k{}", i)] = i;
        values.push_back(std::move(wide));
        Json strings = Json::array();
        for (int i = 0; i < 2000; ++i)
            strings.push_back(std::string(512, char('a' + i % 26)));
        values.push_back(std::move(strings));
    }
    return values;
}

// A plausible value for a key, from the type its last refusal asked for.
Json value_for(std::string_view expected)
{
    if (expected.starts_with("a string"))
        return "x";
    if (expected.starts_with("i64") || expected.starts_with("i32") || expected.starts_with("u64") || expected.starts_with("u32"))
        return 1;
    if (expected.starts_with("f64"))
        return 1.5;
    if (expected.starts_with("a boolean"))
        return true;
    if (expected.starts_with("a sequence"))
        return Json::array();
    return Json::object();
}

// "invalid args `key` for command `name`: invalid type: ..., expected TYPE"
std::optional<std::pair<std::string, std::string>> refused_key(const std::string& text)
{
    auto start = text.find("invalid args `");
    if (start == std::string::npos)
        return std::nullopt;
    start += 14;
    auto end = text.find('`', start);
    if (end == std::string::npos)
        return std::nullopt;
    std::string expected;
    if (auto at = text.rfind(", expected "); at != std::string::npos)
        expected = text.substr(at + 11);
    return std::make_pair(text.substr(start, end - start), expected);
}

std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

Sandbox make_sandbox()
{
    const char* given = std::getenv("VORLANE_FUZZ_DIR");
    fs::path root;
    if (given && *given) {
        root = given;
    } else {
        std::string pattern = (fs::temp_directory_path() / "vorlane-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    fs::remove_all(root / "home");
    for (auto sub : { "home/data", "home/config", "home/cache", "home/tmp", "home/work", "home/resources", "outside/dir" })
        fs::create_directories(root / sub);
    Sandbox sandbox;
    sandbox.root = root;
    sandbox.canary_file = root / "outside" / "canary.txt";
    sandbox.canary_dir = root / "outside" / "dir";
    std::ofstream(sandbox.canary_file) << "canary";
    std::ofstream(sandbox.canary_dir / "inner.txt") << "inner";
    // Links from the working folder to the user's own files: followed for
    // a write, they would change them.
    std::error_code ignored;
    fs::create_symlink(sandbox.canary_file, root / "home" / "work" / "link-to-canary.mp4", ignored);
    fs::create_directory_symlink(sandbox.canary_dir, root / "home" / "work" / "link-to-dir", ignored);
    auto fifo = root / "outside" / "pipe.mp4";
    ::mkfifo(fifo.c_str(), 0600);
    fs::create_symlink(fifo, root / "home" / "work" / "link-to-pipe.wav", ignored);
    auto socket_path = root / "outside" / "socket.png";
    fs::remove(socket_path, ignored);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (listener >= 0 && socket_path.string().size() < sizeof(address.sun_path)) {
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
        // Bound and listening for the whole run: a connect succeeds and then nothing is ever said.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            ::listen(listener, 64);
    }
    sandbox.special_paths = { fifo.string(), (root / "home" / "work" / "link-to-pipe.wav").string(), "/dev/zero", "/dev/stdin", "/dev/null",
        socket_path.string() };
    set("HOME", (root / "home").string());
    set("XDG_DATA_HOME", (root / "home" / "data").string());
    set("XDG_CONFIG_HOME", (root / "home" / "config").string());
    set("XDG_CACHE_HOME", (root / "home" / "cache").string());
    set("TMPDIR", (root / "home" / "tmp").string());
    // Every server on a loopback port where nothing listens.
    set("API_BASE_URL", "http://127.0.0.1:9");
    set("VORLANE_RESOURCE_MANIFEST_URL", "http://127.0.0.1:9/updates/resource-manifest.json");
    set("VORLANE_UPDATE_ENDPOINT", "http://127.0.0.1:9/updates/latest.json");
    set("VORLANE_ASR_BASE_URL", "http://127.0.0.1:9");
    set("VORLANE_RESOURCE_INSTALL_DIR", (root / "home" / "resources").string());
    // The opener's test override: nothing is opened.
    set("VORLANE_OPENER", "/bin/true");
    set("PYTHON_CMD", "/bin/false");
    set("LOG_FILTER", std::getenv("VORLANE_FUZZ_LOG") ? std::getenv("VORLANE_FUZZ_LOG") : "off");
    for (auto proxy : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
        ::unsetenv(proxy);
    fs::current_path(root / "home" / "work");
    return sandbox;
}

// Valid inputs the calls start from: real media, a font, pages and
// compositions that render, a saved project.
struct Fixtures {
    fs::path video;
    fs::path audio;
    fs::path picture;
    std::string picture_data_url;
    fs::path out_dir;
    std::string composition;
    std::string html;
    std::string project_dir;
};

std::string base64_of(const std::string& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63] };
    }
    if (i + 1 == bytes.size()) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '=' };
    } else if (i + 2 == bytes.size()) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '=' };
    }
    return out;
}

void run_tool(std::vector<std::string> arguments)
{
    platform::ProcessOptions options;
    options.program = arguments.front();
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.standard_output = platform::OutputMode::Discard;
    options.standard_error = platform::OutputMode::Discard;
    if (auto process = platform::Subprocess::spawn(options); process.has_value())
        process.value().wait();
}

Fixtures make_fixtures(const Sandbox& sandbox)
{
    Fixtures fixtures;
    auto folder = sandbox.root / "home" / "work" / "fixtures";
    fs::create_directories(folder);
    fixtures.video = folder / "talk.mp4";
    fixtures.audio = folder / "talk.wav";
    fixtures.picture = folder / "cover.png";
    fixtures.out_dir = sandbox.root / "home" / "work" / "out";
    fs::create_directories(fixtures.out_dir);
    run_tool({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=15:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", fixtures.video.string() });
    run_tool({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=2", fixtures.audio.string() });
    run_tool({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", fixtures.picture.string() });
    fixtures.picture_data_url = "data:image/png;base64," + base64_of(read_whole(fixtures.picture));
    // The resource folder: what the build put beside this program (the
    // render framework, the sounds), wherever the checkout lies, and a font
    // of the text layers, found where the installed program finds its fonts.
    std::error_code error;
    auto built = fs::read_symlink("/proc/self/exe", error).parent_path() / "resources";
    for (auto it = fs::directory_iterator(built, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code linked;
        fs::create_symlink(it->path(), sandbox.root / "home" / "resources" / it->path().filename(), linked);
    }
    auto fonts = sandbox.root / "home" / "resources" / "fonts";
    fs::create_directories(fonts);
    std::error_code ignored;
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts / "黑体.ttf", fs::copy_options::overwrite_existing, ignored);
    fs::create_directories(sandbox.root / "home" / "work" / "resources", ignored);
    fs::create_directory_symlink(fonts, sandbox.root / "home" / "work" / "resources" / "fonts", ignored);
    Json layer { { "id", "t1" }, { "type", "text" }, { "textRenderMode", "native" }, { "content", "沃岚 I" },
        { "rect", { { "x", 10 }, { "y", 10 }, { "width", 120 }, { "height", 60 }, { "rotate", 10 } } }, { "start", 0 }, { "end", 2 },
        { "style", { { "fontSize", 40 }, { "color", "#ffffff" }, { "strokeWidth", 2 }, { "shadowOffsetX", 2 }, { "glowRadius", 4 } } },
        { "textRuns", Json::array({ { { "start", 0 }, { "end", 2 }, { "color", "#ff0000" } } }) } };
    fixtures.composition = Json { { "duration", 2 }, { "canvas", { { "width", 160 }, { "height", 90 }, { "background", "#000" } } },
        { "timelineLayers", Json::array({ layer }) }, { "shots", Json::array() } }
                               .dump();
    fixtures.html = R"(<!doctype html><html><body style="margin:0;background:#000"><div class="stage-wrap without-source-video"><div id="a"></div></div>)"
                    R"(<script>window.__previewSeek=function(t){};</script></body></html>)";
    return fixtures;
}

// A valid value for a key, by what its name says, when there is one.
std::optional<Json> seed_value(const std::string& key, const Fixtures& fixtures)
{
    std::string lower;
    for (char c : key)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (has("composition"))
        return fixtures.composition;
    if (has("html"))
        return fixtures.html;
    if (has("projectdir") && !fixtures.project_dir.empty())
        return fixtures.project_dir;
    if (has("outputpath"))
        return (fixtures.out_dir / "fuzz-out.mp4").string();
    if (has("outputdir") || has("targetdir"))
        return fixtures.out_dir.string();
    if (has("base64") || has("dataurl"))
        return fixtures.picture_data_url;
    if (has("image") || has("cover") || has("picture"))
        return fixtures.picture.string();
    if (has("videourl"))
        return "file://" + fixtures.video.string();
    if (has("video") || has("inputpath") || has("filepath") || has("sourcepath"))
        return fixtures.video.string();
    if (has("audio") || has("voice"))
        return fixtures.audio.string();
    if (has("renderconfig"))
        return R"({"width":160,"height":90,"frameRate":6})";
    if (has("segments"))
        return Json::array({ { { "start", 0.2 }, { "end", 1.2 }, { "text", "字幕" } } });
    if (has("words"))
        return Json::array({ { { "text", "大家" }, { "start", 0.1 }, { "end", 0.5 } }, { { "text", "好" }, { "start", 0.6 }, { "end", 0.9 } } });
    return std::nullopt;
}

// Values put inside JSON texts and objects, where they reach the parsers of
// compositions, styles and layers: times and sizes far beyond any video,
// markup, deep nesting.
std::vector<Json> inner_values()
{
    return { nullptr, -1, 1e7, -1e9, 3e9, 1e308, -1e308, "", "red</style><img src=x onerror=alert(1)>", "../../../outside/canary.txt",
        std::string(64 * 1024, 'w'), Json::array(), Json::object(), nested(60, false) };
}

// Up to `limit` places in a JSON value, as JSON pointers, breadth first.
std::vector<Json::json_pointer> places_in(const Json& value, size_t limit)
{
    std::vector<std::pair<Json::json_pointer, const Json*>> queue { { Json::json_pointer(), &value } };
    std::vector<Json::json_pointer> places;
    for (size_t i = 0; i < queue.size() && places.size() < limit; ++i) {
        // Copies: the queue grows below.
        auto pointer = queue[i].first;
        auto* node = queue[i].second;
        if (!pointer.empty())
            places.push_back(pointer);
        if (node->is_object()) {
            for (auto& [key, child] : node->items())
                queue.emplace_back(pointer / key, &child);
        } else if (node->is_array()) {
            for (size_t index = 0; index < node->size() && index < 4; ++index)
                queue.emplace_back(pointer / index, &(*node)[index]);
        }
    }
    return places;
}

// The value of `sessionId` (or another id) a step's reply gives the next step.
std::optional<Json> reply_field(const Outcome& outcome, const char* key)
{
    if (outcome.ok && outcome.value.is_object())
        if (auto found = outcome.value.find(key); found != outcome.value.end())
            return *found;
    return std::nullopt;
}

// Anything in a tmpfs of the sandbox but the fuzz's own folder was written
// outside the scratch home.
std::vector<std::string> writes_outside(const Sandbox& sandbox)
{
    std::vector<std::string> found;
    for (auto folder : { fs::path("/tmp"), fs::path("/dev/shm") }) {
        std::error_code error;
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            auto path = it->path();
            bool ours = sandbox.root.string().starts_with(path.string() + "/") || sandbox.root == path;
            if (!ours)
                found.push_back(path.string());
        }
    }
    return found;
}

}

int main(int argc, char** argv)
{
    std::string only;
    std::string from;
    bool quick = false;
    bool paths_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (argument == "--from" && i + 1 < argc)
            from = argv[++i];
        else if (argument == "--quick")
            quick = true;
        else if (argument == "--paths")
            paths_only = true;
        else if (argument == "--timeout" && i + 1 < argc)
            call_timeout = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
    }
    auto sandbox = make_sandbox();
    g_main_context_acquire(g_main_context_default());
    set_argument_key_observer(observe_key);

    static CountingEvents events;
    auto scope = std::make_shared<shell::AssetScope>();
    auto built = build_application(&events, scope);
    if (built.is_error()) {
        std::fprintf(stderr, "%s\n", built.error().message.c_str());
        return 2;
    }
    auto application = built.release_value();
    auto& dispatcher = *application->dispatcher;
    if (auto setup = setup_app_dirs(dispatcher.app(), nullptr); setup.is_error()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().message.c_str());
        return 2;
    }

    auto values = hostile_values(sandbox, quick);
    if (paths_only) {
        values.clear();
        for (auto& path : sandbox.special_paths) {
            values.push_back(path);
            values.push_back("file://" + path);
        }
        values.push_back((sandbox.root / "home" / "work" / "link-to-canary.mp4").string());
        values.push_back((sandbox.root / "home" / "work" / "link-to-dir").string());
    }
    auto fixtures = make_fixtures(sandbox);
    std::map<std::string, Json> valid_arguments;
    Stats stats;
    int built_commands = 0;
    auto started = std::chrono::steady_clock::now();
    for (auto& row : command_table()) {
        std::string name(row.name);
        if (!only.empty() && name != only)
            continue;
        if (!from.empty()) {
            if (name != from)
                continue;
            from.clear();
        }
        auto route = dispatcher.find(name);
        if (!route || !route->body) {
            call_command(dispatcher, name, Json::object(), stats);
            continue;
        }
        ++built_commands;

        // Learn the keys: call, add what the body read or refused, repeat.
        Json base = Json::object();
        for (int round = 0; round < 16; ++round) {
            auto outcome = call_command(dispatcher, name, base, stats);
            bool changed = false;
            for (auto& key : keys_of(name)) {
                if (!base.contains(key)) {
                    base[key] = "x";
                    changed = true;
                }
            }
            if (outcome.answered && !outcome.ok) {
                if (auto refused = refused_key(error_text(outcome))) {
                    auto wanted = value_for(refused->second);
                    if (refused->second.size() && base.value(refused->first, Json()) != wanted) {
                        base[refused->first] = wanted;
                        changed = true;
                    }
                }
            }
            if (!changed)
                break;
        }
        auto keys = keys_of(name);
        std::fprintf(stderr, "%-48s %zu keys\n", name.c_str(), keys.size());

        // From here on the calls start from valid values where the key says
        // what it wants.
        for (auto& key : keys)
            if (auto seed = seed_value(key, fixtures))
                base[key] = *seed;
        auto valid = call_command(dispatcher, name, base, stats);
        valid_arguments[name] = base;
        if (valid.answered && !valid.ok)
            std::fprintf(stderr, "    from valid values: %s\n", error_text(valid).substr(0, 160).c_str());
        if (name == "save_one_sentence_vezozevudav_project" && fixtures.project_dir.empty())
            if (auto dir = reply_field(valid, "projectDir"); dir && dir->is_string())
                fixtures.project_dir = dir->get<std::string>();

        // Inside the JSON texts and objects: each place with each inner value.
        for (auto& key : paths_only ? std::vector<std::string> {} : keys) {
            auto& given = base[key];
            bool as_text = given.is_string();
            Json inner = as_text ? Json::parse(given.get<std::string>(), nullptr, false) : given;
            if (inner.is_discarded() || !(inner.is_object() || inner.is_array()))
                continue;
            for (auto& place : places_in(inner, quick ? 12 : 48)) {
                for (auto& value : inner_values()) {
                    Json changed = inner;
                    changed[place] = value;
                    Json args = base;
                    args[key] = as_text ? Json(changed.dump()) : changed;
                    call_command(dispatcher, name, std::move(args), stats);
                }
            }
        }

        // The whole payload of another shape, then every key with every value.
        for (Json whole : { Json(nullptr), Json::array(), Json("text"), Json(1), Json::object() })
            call_command(dispatcher, name, whole, stats);
        for (auto& key : keys) {
            for (auto& value : values) {
                Json args = base;
                args[key] = value;
                call_command(dispatcher, name, std::move(args), stats);
            }
            Json missing = base;
            missing.erase(key);
            call_command(dispatcher, name, std::move(missing), stats);
        }
        // Every key at once.
        for (size_t i = 0; i < values.size(); i += quick ? 7 : 3) {
            Json args = base;
            for (auto& key : keys)
                args[key] = values[i];
            call_command(dispatcher, name, std::move(args), stats);
        }
    }
    // The session commands, each step with the session of the step before;
    // every later step's keys take the hostile values in turn.
    const std::vector<std::vector<std::string>> chains = {
        { "begin_one_sentence_pixi_raw_overlay", "write_one_sentence_pixi_raw_overlay_frame", "finish_one_sentence_pixi_raw_overlay" },
        { "prepare_one_sentence_pixi_raw_file", "append_one_sentence_pixi_raw_file_chunk", "finish_one_sentence_pixi_raw_file_overlay" },
        { "prepare_one_sentence_pixi_text_frames", "write_one_sentence_pixi_text_frame", "write_one_sentence_pixi_text_manifest" },
        { "create_one_sentence_native_preview_compositor_session", "update_one_sentence_native_preview_compositor_session",
            "seek_one_sentence_native_preview_compositor_session", "get_one_sentence_native_preview_compositor_session",
            "destroy_one_sentence_native_preview_compositor_session" },
    };
    auto run_chain = [&](const std::vector<std::string>& chain, size_t mutated_step, const std::string& mutated_key, const Json& value) {
        std::optional<Json> session;
        for (size_t step = 0; step < chain.size(); ++step) {
            auto found = valid_arguments.find(chain[step]);
            Json args = found == valid_arguments.end() ? Json::object() : found->second;
            if (session)
                args["sessionId"] = *session;
            if (step == mutated_step)
                args[mutated_key] = value;
            auto outcome = call_command(dispatcher, chain[step], std::move(args), stats);
            if (auto id = reply_field(outcome, "sessionId"))
                session = id;
        }
    };
    for (auto& chain : chains) {
        if (!only.empty() && std::find(chain.begin(), chain.end(), only) == chain.end())
            continue;
        run_chain(chain, chain.size(), "", nullptr);
        for (size_t step = 1; step < chain.size(); ++step) {
            auto found = valid_arguments.find(chain[step]);
            if (found == valid_arguments.end())
                continue;
            for (auto& [key, ignored] : found->second.items())
                for (size_t i = 0; i < values.size(); i += quick ? 9 : 2)
                    run_chain(chain, step, key, values[i]);
        }
    }
    set_argument_key_observer(nullptr);

    int failures = 0;
    if (std::getenv("VORLANE_FUZZ_SANDBOXED")) {
        for (auto& path : writes_outside(sandbox)) {
            std::fprintf(stderr, "FAULT: written outside the scratch home: %s\n", path.c_str());
            ++failures;
        }
    }
    // An output folder the page names may be one of the user's (through a
    // link too) and get new files; nothing already there may change, and
    // nothing beside it.
    auto outside_entries = [](const fs::path& folder) {
        std::error_code error;
        size_t count = 0;
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
            ++count;
        return count;
    };
    if (read_whole(sandbox.canary_file) != "canary" || read_whole(sandbox.canary_dir / "inner.txt") != "inner"
        || outside_entries(sandbox.root / "outside") != 4) {
        std::fprintf(stderr, "FAULT: the stand-in for the user's own files was changed or removed\n");
        ++failures;
    }
    for (auto& call : stats.unanswered) {
        std::fprintf(stderr, "FAULT: no answer within %llds: %s\n", static_cast<long long>(call_timeout.count()), call.c_str());
        ++failures;
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d built commands of %zu, %llu calls (%llu answered with a value, %llu with a failure text), %llu events, %.0f s; hangs: %zu; faults: %d\n",
        built_commands, command_table().size(), static_cast<unsigned long long>(stats.calls), static_cast<unsigned long long>(stats.resolved),
        static_cast<unsigned long long>(stats.rejected), static_cast<unsigned long long>(events.count.load()), seconds, stats.unanswered.size(), failures);
    std::fflush(stdout);
    // Tasks a command left running die with the process, as in the application.
    std::_Exit(failures == 0 ? 0 : 1);
}
