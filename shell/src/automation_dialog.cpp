/*
 * Replaces the open and save dialogs with handlers that read their answer from a file named by an
 * environment variable; without the variable nothing is registered. Each request is first appended
 * to a log beside the queue, then one line is taken off the queue, parsed as JSON, checked, and
 * returned in the shape a real chooser would give. The chosen paths are admitted to the shell's
 * file scope before the reply goes out.
 */
#include "facility_support.h"

#include <base/log.h>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

// File dialogs answered from a queue file while WebDriver drives the window
// (see add_automation_dialog_facility in facilities.h).
namespace vorlane::shell {

namespace {

constexpr const char* log_target = "vorlaneai::shell::dialog";

// The answers are taken on the UI thread; the lock only guards against a test
// helper of the same process reading the file at the same moment.
std::mutex queue_mutex;

// An empty variable counts as unset.
std::optional<fs::path> queue_file()
{
    const char* configured = std::getenv("VORLANE_AUTOMATION_DIALOG_ANSWERS");
    if (!configured || !*configured)
        return std::nullopt;
    return fs::path(configured);
}

// A file that cannot be opened yields an empty string, which take_answer then reports as an empty
// queue.
std::string read_whole(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The first non-blank line of the queue, removed from it. The rest is written
// under a new name and renamed over the queue, so a test reading the file
// never sees half of it.
Result<std::string> take_answer(const fs::path& queue)
{
    std::lock_guard lock(queue_mutex);
    std::error_code error;
    if (!fs::exists(queue, error))
        return Error("no automation dialog answer queued (" + queue.string() + " does not exist)");
    auto text = read_whole(queue);
    size_t at = 0;
    std::string line;
    // With the text "\nnull\n[]" the first pass finds a blank line and moves at to 1; the second
    // takes "null" and leaves at on 6, so "[]" is what remains.
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        line = text.substr(at, end - at);
        at = end + 1;
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            break;
        // Without this, a queue ending in a line of spaces would leave that line behind as if it
        // were an answer.
        line.clear();
    }
    if (line.empty())
        return Error("no automation dialog answer queued in " + queue.string());
    // After a last line without a newline, at is one past the size, where substr would throw.
    auto rest = at < text.size() ? text.substr(at) : std::string();
    auto replacement = queue;
    // The new file sits in the queue's own directory, so the rename stays within one file system;
    // the inner scope closes the stream before that rename.
    replacement += ".next-" + std::to_string(::getpid());
    {
        std::ofstream out(replacement, std::ios::binary | std::ios::trunc);
        out << rest;
        if (!out)
            return Error("cannot rewrite the automation dialog queue " + queue.string());
    }
    fs::rename(replacement, queue, error);
    if (error)
        return Error("cannot rewrite the automation dialog queue: " + error.message());
    return line;
}

void record_request(const fs::path& queue, const std::string& command, const Json& options)
{
    auto log_file = queue;
    log_file += ".log";
    std::ofstream out(log_file, std::ios::binary | std::ios::app);
    out << Json { { "command", command }, { "options", options } }.dump() << '\n';
}

// Returns a reference into args or to the static empty object, so args must outlive the result.
const Json& options_of(const Json& args)
{
    static const Json empty = Json::object();
    if (args.is_object() && args.contains("options") && args["options"].is_object())
        return args["options"];
    return args.is_object() ? args : empty;
}

bool option_true(const Json& options, const char* key)
{
    return options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

Result<Json> answer_from_queue(Shell& shell, const fs::path& queue, const std::string& command, const Json& args)
{
    auto& options = options_of(args);
    // Logged before the queue is read, so a request that finds no answer still leaves a trace.
    record_request(queue, command, options);
    bool saving = command == "save";
    bool directory = !saving && option_true(options, "directory");
    bool multiple = !saving && option_true(options, "multiple");
    // The line is gone from the queue from here on, even if it turns out to be invalid.
    auto line = TRY(take_answer(queue));
    auto answer = Json::parse(line, nullptr, false);
    if (answer.is_discarded())
        return Error("invalid automation dialog answer (not JSON): " + line);
    if (answer.is_null())
        return Json(nullptr);
    std::vector<fs::path> paths;
    // A lone string is wrapped in an array so both forms share one check. No path is admitted
    // until the whole answer has passed.
    for (auto& item : answer.is_array() ? answer : Json::array({ answer })) {
        if (!item.is_string() || !fs::path(item.get<std::string>()).is_absolute())
            return Error("invalid automation dialog answer (expected absolute paths): " + line);
        paths.emplace_back(item.get<std::string>());
    }
    // An empty array means a cancelled dialog, just as null does.
    if (paths.empty())
        return Json(nullptr);
    // What the queue answers reaches the page's file system as a pick would.
    for (auto& path : paths)
        admit_chosen_path(shell, path, directory, option_true(options, "recursive") ? ScopeDepth::EverythingBelow : ScopeDepth::Entry);
    if (multiple) {
        Json list = Json::array();
        for (auto& path : paths)
            list.push_back(path.string());
        return list;
    }
    return Json(paths.front().string());
}

}

void add_automation_dialog_facility(std::map<std::string, FacilityHandler>& facilities)
{
    auto queue = queue_file();
    if (!queue)
        return;
    log::warn(log_target, "[vorlaneai] file dialogs are answered from {}", queue->string());
    for (std::string command : { "open", "save" }) {
        // try_emplace keeps an existing entry, so these handlers take precedence over those of
        // add_dialog_facility only when they are put into the map first.
        facilities.try_emplace("plugin:dialog|" + command, [queue = *queue, command](Shell& shell, const Json& args, const PermissionScope&, ReplyPtr reply) {
            facility::answer(reply, answer_from_queue(shell, queue, command, args));
        });
    }
}

}
