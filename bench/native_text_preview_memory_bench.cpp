// Peak memory of the native text preview by the length of its text: the
// preview command called as the bridge calls it (the text inside its JSON
// arguments, the reply made into the bridge's text) for a text of 64 KiB,
// 1 MiB and 16 MiB in a 1080 × 240 layer and a 1920 × 1080 one. Each case
// runs in a process of its own, which reports its own peak resident set; the
// parent stops a case whose resident set passes the cap (default 8 GiB) and
// reports it as over the cap, so that a text that costs tens of gigabytes
// does not take the machine with it.
//
//   native_text_preview_memory_bench [--cap-mib N] [KiB...]   (default: 64 1024 16384)

#include <commands/dispatcher.h>
#include <commands/one_sentence_native_text/font_registry.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorlane;
using namespace vorlane::native_text;
using Clock = std::chrono::steady_clock;

static double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

static uint64_t resident_mib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::strtoull(line.c_str() + 6, nullptr, 10) / 1024;
    return 0;
}

// A talk's worth of text, wrapping in the layer, of `kib` KiB.
static std::string text_of(uint64_t kib)
{
    const std::string piece = "沃岚AI 一句话生成爆款视频，字幕随口播逐字出现。 ";
    std::string text;
    text.reserve(kib * 1024 + piece.size());
    while (text.size() < kib * 1024)
        text += piece;
    return text;
}

// One case in this process: prints "<peak MiB> <wall s> <reply bytes>".
static int run_one(uint64_t kib, uint32_t width, uint32_t height)
{
    const char* font_path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    std::ifstream file(font_path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    {
        auto registry = native_font_registry().lock(font_registry_poisoned).release_value();
        if (auto registered = register_native_font(*registry, "vezaza-sans-cn", bytes, font_path, "registered-font"); registered.is_error()) {
            std::fprintf(stderr, "%s\n", registered.error().message.c_str());
            return 1;
        }
    }
    const CommandEntry* preview = nullptr;
    for (auto module : command_modules())
        for (auto& entry : module)
            if (entry.name == "render_one_sentence_native_text_preview")
                preview = &entry;
    Json args = { { "text", text_of(kib) }, { "width", width }, { "height", height },
        { "style", { { "fontSize", 40 }, { "strokeWidth", 4 }, { "strokeColor", "#111111" }, { "glowRadius", 8 }, { "glowColor", "#00f5ff" } } } };
    AppHandle app;
    auto started = Clock::now();
    CommandArgs call_args("render_one_sentence_native_text_preview", shell::Payload(std::move(args)));
    auto reply = preview->body(app, call_args);
    if (reply.is_error()) {
        std::fprintf(stderr, "%s\n", reply.error().message.c_str());
        return 1;
    }
    auto text = shell::reply_envelope_text(true, reply.value());
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%.0f %.2f %zu\n", peak_rss_mib(), wall, text.size());
    return 0;
}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 4 && arguments[0] == "--one")
        return run_one(std::strtoull(arguments[1].c_str(), nullptr, 10), static_cast<uint32_t>(std::atoi(arguments[2].c_str())),
            static_cast<uint32_t>(std::atoi(arguments[3].c_str())));
    uint64_t cap_mib = 8192;
    if (arguments.size() >= 2 && arguments[0] == "--cap-mib") {
        cap_mib = std::strtoull(arguments[1].c_str(), nullptr, 10);
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    std::vector<uint64_t> lengths;
    for (auto& argument : arguments)
        lengths.push_back(std::strtoull(argument.c_str(), nullptr, 10));
    if (lengths.empty())
        lengths = { 64, 1024, 16384 };

    std::printf("| text | layer | peak RSS | wall | reply |\n|---|---|---|---|---|\n");
    for (auto [width, height] : std::vector<std::pair<uint32_t, uint32_t>> { { 1080, 240 }, { 1920, 1080 } }) {
        for (auto kib : lengths) {
            int pipe_fds[2];
            if (::pipe(pipe_fds) != 0)
                return 1;
            pid_t child = ::fork();
            if (child == 0) {
                ::dup2(pipe_fds[1], 1);
                ::close(pipe_fds[0]);
                ::close(pipe_fds[1]);
                auto length = std::to_string(kib);
                auto w = std::to_string(width);
                auto h = std::to_string(height);
                ::execl("/proc/self/exe", argv[0], "--one", length.c_str(), w.c_str(), h.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(pipe_fds[1]);
            // The resident set is watched while the case runs; the reply is
            // one short line, read once the case has ended.
            bool over_cap = false;
            uint64_t highest = 0;
            int status = 0;
            while (::waitpid(child, &status, WNOHANG) == 0) {
                highest = std::max(highest, resident_mib(child));
                if (highest > cap_mib) {
                    over_cap = true;
                    ::kill(child, SIGKILL);
                    ::waitpid(child, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::string reply;
            char buffer[256];
            ssize_t count;
            while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
                reply.append(buffer, static_cast<size_t>(count));
            ::close(pipe_fds[0]);
            auto size = kib >= 1024 ? std::to_string(kib / 1024) + " MiB" : std::to_string(kib) + " KiB";
            double peak = 0, wall = 0;
            size_t reply_bytes = 0;
            if (over_cap) {
                std::printf("| %s | %ux%u | over %llu MiB (stopped) | | |\n", size.c_str(), width, height, static_cast<unsigned long long>(cap_mib));
            } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(reply.c_str(), "%lf %lf %zu", &peak, &wall, &reply_bytes) != 3) {
                std::printf("| %s | %ux%u | failed (status %d) | | |\n", size.c_str(), width, height, status);
            } else {
                std::printf("| %s | %ux%u | %.0f MiB | %.2f s | %zu bytes |\n", size.c_str(), width, height, peak, wall, reply_bytes);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
