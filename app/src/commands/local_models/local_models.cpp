/*
 * Reports how complete the model folders under one root folder are. The command passes its root
 * text to probe_root, which walks a fixed table of slots, builds each slot's folder, collects the
 * required files that are absent and counts the slots that are ready. Only existence is looked at,
 * not file contents, and a missing folder is an ordinary answer in the reply rather than an error.
 */
#include "local_models.h"

#include <base/strings.h>
#include <system_error>

namespace vorlane::local_models {

namespace fs = std::filesystem;

namespace {

struct LocalModelSlot {
    const char* key;
    const char* folder;
    // Relative to the slot's folder, with "/" separators. An empty list means that the folder
    // alone makes the slot ready.
    std::vector<std::string> required;
};

const std::vector<LocalModelSlot>& slots()
{
    static const std::vector<LocalModelSlot> table = {
        { "asr", "asr", {} },
        { "tts", "tts", { "config.yaml" } },
        { "avatar", "wav2lip", { "checkpoints/wav2lip_gan.pth" } },
    };
    return table;
}

bool is_folder(const fs::path& path)
{
    // With an error_code a failed lookup gives false instead of throwing.
    std::error_code error;
    return fs::is_directory(path, error);
}

bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

}

fs::path join_slash_path(const fs::path& base, std::string_view relative)
{
    fs::path result = base;
    size_t start = 0;
    // For "checkpoints/wav2lip_gan.pth" the segments are 0 to 11 and 12 to 27; start then becomes
    // 28, past the size of 27, and the loop ends. An empty text makes one pass that appends
    // nothing.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        if (end > start)
            result /= fs::path(std::string(relative.substr(start, end - start)));
        start = end + 1;
    }
    return result;
}

std::vector<std::string> missing_model_files(const fs::path& slot_dir, const std::vector<std::string>& required)
{
    std::vector<std::string> missing;
    for (auto& file : required) {
        if (!path_exists(join_slash_path(slot_dir, file)))
            missing.push_back(file);
    }
    return missing;
}

Json probe_root(std::string_view root_dir)
{
    auto root = trim(root_dir);
    Json reply = Json::object();
    reply["root"] = root;
    // An empty base would make the slot folders relative to the working directory, so nothing is
    // probed; total still gives the table's size.
    if (root.empty()) {
        reply["exists"] = false;
        reply["ready"] = false;
        reply["readyCount"] = 0;
        reply["total"] = slots().size();
        reply["slots"] = Json::array();
        return reply;
    }
    fs::path base(root);
    Json list = Json::array();
    size_t ready_count = 0;
    for (auto& slot : slots()) {
        auto dir = join_slash_path(base, slot.folder);
        bool slot_exists = is_folder(dir);
        auto missing = missing_model_files(dir, slot.required);
        bool ready = slot_exists && missing.empty();
        // Adds 0 or 1. If only config.yaml is missing, readyCount is 2 of 3 and the root is not
        // ready.
        ready_count += ready;
        list.push_back(Json {
            { "key", slot.key },
            { "dir", to_valid_utf8(dir.string()) },
            { "exists", slot_exists },
            { "missing", missing },
            { "ready", ready },
        });
    }
    reply["exists"] = is_folder(base);
    reply["ready"] = ready_count == slots().size();
    reply["readyCount"] = ready_count;
    reply["total"] = slots().size();
    reply["slots"] = std::move(list);
    return reply;
}

static Result<Json> probe_local_model_root(AppHandle&, const CommandArgs& args)
{
    auto root = TRY(args.text("rootDir"));
    return probe_root(root);
}

static constexpr CommandEntry table[] = {
    // probe_local_model_root {rootDir} -> {root, exists, ready, readyCount, total, slots: [{key, dir, exists, missing, ready}]}
    { "probe_local_model_root", CommandKind::Async, probe_local_model_root },
};

std::span<const CommandEntry> commands() { return table; }

}
