#pragma once

// Stand-ins for the shared media helpers until their modules land.
#include <base/strings.h>
#include <commands/command.h>
#include <commands/user/media_resolve.h>
#include <filesystem>
#include <optional>
#include <string>
#include <base/json.h>
#include <chrono>
#include <platform/folders.h>
#include <platform/process.h>
#include <thread>
#include <vector>

namespace vorlane {



inline std::string path_to_file_url(const std::filesystem::path& path)
{
    auto text = to_valid_utf8(path.string());
    for (auto& c : text)
        if (c == '\\')
            c = '/';
    if (text.starts_with("/"))
        text.erase(0, 1);
    return "file:///" + text;
}


namespace fs = std::filesystem;
using ChildCommand = platform::ProcessOptions;

inline ChildCommand hidden_command(const fs::path& program)
{
    ChildCommand command;
    command.program = program.string();
    return command;
}

struct ToolRunOutput {
    uint32_t status = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

inline Result<ToolRunOutput> run_child_core(ChildCommand command, std::optional<std::chrono::duration<double>> timeout, bool& timed_out)
{
    command.standard_input = platform::StandardInput::Null;
    command.standard_output = platform::OutputMode::Capture;
    command.standard_error = platform::OutputMode::Capture;
    auto child = platform::Subprocess::spawn(command);
    if (child.is_error())
        return Error(child.error().message);
    auto out_fd = child.value().take_stdout_fd();
    auto err_fd = child.value().take_stderr_fd();
    ToolRunOutput run;
    std::thread out_reader([&] { run.stdout_bytes = platform::read_all_and_close(out_fd); });
    std::thread err_reader([&] { run.stderr_bytes = platform::read_all_and_close(err_fd); });
    auto started = std::chrono::steady_clock::now();
    platform::ExitStatus status;
    timed_out = false;
    for (;;) {
        if (auto done = child.value().wait_for(std::chrono::milliseconds(120))) {
            status = *done;
            break;
        }
        if (timeout && std::chrono::steady_clock::now() - started >= *timeout) {
            status = child.value().kill_tree();
            timed_out = true;
            break;
        }
    }
    out_reader.join();
    err_reader.join();
    run.status = status.exited ? static_cast<uint32_t>(status.code) : 128u + status.signal;
    return run;
}

inline Result<ToolRunOutput> run_child_to_end(ChildCommand command)
{
    bool timed_out = false;
    return run_child_core(std::move(command), std::nullopt, timed_out);
}

inline std::string lenient_trimmed_text(std::string_view bytes) { return trim(to_valid_utf8(bytes)); }

inline Result<ToolRunOutput> run_child_with_timeout(ChildCommand command, const std::vector<std::string>& arguments,
    std::chrono::duration<double> timeout)
{
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    bool timed_out = false;
    auto run = run_child_core(std::move(command), timeout, timed_out);
    if (run.is_error())
        return Error("Failed to start child process: " + run.error().message);
    if (timed_out)
        return Error("Video text extraction timed out after " + std::to_string(static_cast<long long>(timeout.count())) + " seconds. "
            + lenient_trimmed_text(run.value().stderr_bytes));
    return run;
}

struct VideoTextExtractResult {
    bool success = false;
    std::string text;
    std::vector<Json> segments;
    std::optional<std::string> error;
    std::optional<std::string> video_path;
    std::optional<std::string> audio_path;

    Json to_json() const
    {
        auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
        return Json { { "success", success }, { "text", text }, { "segments", segments }, { "error", optional(error) },
            { "video_path", optional(video_path) }, { "audio_path", optional(audio_path) } };
    }
    static std::optional<VideoTextExtractResult> from_json(const Json& value)
    {
        if (!value.is_object() || !value.contains("success") || !value["success"].is_boolean() || !value.contains("text")
            || !value["text"].is_string() || !value.contains("segments") || !value["segments"].is_array())
            return std::nullopt;
        VideoTextExtractResult result;
        result.success = value["success"].get<bool>();
        result.text = value["text"].get<std::string>();
        for (auto& segment : value["segments"])
            result.segments.push_back(segment);
        auto optional = [&](const char* key) -> std::optional<std::string> {
            if (value.contains(key) && value[key].is_string())
                return value[key].get<std::string>();
            return std::nullopt;
        };
        result.error = optional("error");
        result.video_path = optional("video_path");
        result.audio_path = optional("audio_path");
        return result;
    }
};

inline std::optional<VideoTextExtractResult> parse_success_json_output(std::string_view text)
{
    auto parsed = Json::parse(trim(text), nullptr, false);
    if (!parsed.is_discarded())
        if (auto result = VideoTextExtractResult::from_json(parsed))
            return result;
    auto at = text.find("{\"success\"");
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = Json::parse(text.substr(at), nullptr, false);
    if (rest.is_discarded())
        return std::nullopt;
    return VideoTextExtractResult::from_json(rest);
}

inline Result<ChildCommand> python_runtime_command(const AppHandle&, const std::string& tool_name, const std::string& script_name,
    const std::optional<fs::path>&)
{
    auto script = platform::resource_dir() / "scripts" / script_name;
    std::error_code error;
    if (!fs::exists(script, error))
        return Error("Tool " + tool_name + ".exe not found – neither native executable nor script (" + script_name + ") is available.");
    ChildCommand command;
    command.program = "python3";
    command.arguments = { "-B", script.string() };
    return command;
}

inline Result<fs::path> douyin_browser_profile_dir(const AppHandle& app)
{
    auto data = app.app_data_dir();
    if (data.is_error())
        return Error("Failed to get app data dir: " + data.error().message);
    return data.value() / "douyin-browser-profile";
}

inline Result<void> verify_export_duration(const fs::path& ffprobe, const fs::path& file, const std::string& label)
{
    auto command = hidden_command(ffprobe);
    command.arguments = { "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", file.string() };
    auto run = run_child_to_end(command);
    if (run.is_error())
        return Error(label + ": " + run.error().message);
    auto text = lenient_trimmed_text(run.value().stdout_bytes);
    if (run.value().status != 0 || text.empty() || text == "N/A")
        return Error(label + " has no readable duration: " + lenient_trimmed_text(run.value().stderr_bytes));
    return {};
}




}
