#include "one_sentence_library.h"

#include <base/files.h>
#include <base/strings.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace vorlane {

namespace fs = std::filesystem;

// Both documents hold at most a hundred components or twelve presets; a file
// far beyond that is not one of them.
static constexpr uintmax_t max_library_bytes = 32 * 1024 * 1024;

// The page names a library; the path is ours, never the page's.
static Result<fs::path> library_path(const AppHandle& app, const CommandArgs& args)
{
    auto library = TRY(args.text("library"));
    auto data = TRY(app.app_data_dir());
    if (library == "components")
        return data / "one-sentence-video" / "component-templates" / "components.json";
    if (library == "presets")
        return data / "one-sentence-video" / "template-presets" / "presets.json";
    return Error("Unsupported studio library: " + library);
}

static Result<Json> read_one_sentence_studio_library_local(AppHandle& app, const CommandArgs& args)
{
    auto path = TRY(library_path(app, args));
    Json reply { { "path", to_valid_utf8(path.string()) }, { "exists", false }, { "text", nullptr } };
    std::error_code error;
    if (!fs::exists(path, error))
        return reply;
    auto size = fs::file_size(path, error);
    if (error)
        return Error("Failed to read studio library: " + error.message());
    if (size > max_library_bytes)
        return Error(fmt::format("Failed to read studio library: the file is larger than {} bytes", max_library_bytes));
    std::ifstream file(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << file.rdbuf();
    if (!file)
        return Error("Failed to read studio library: " + path.string());
    reply["exists"] = true;
    reply["text"] = to_valid_utf8(buffer.str());
    return reply;
}

static Result<Json> write_one_sentence_studio_library_local(AppHandle& app, const CommandArgs& args)
{
    auto path = TRY(library_path(app, args));
    auto text = TRY(args.text("text"));
    if (text.size() > max_library_bytes)
        return Error(fmt::format("Invalid studio library document: larger than {} bytes", max_library_bytes));
    auto parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Error("Invalid studio library document: not a JSON object");
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return Error("Failed to create studio library dir: " + error.message());
    // Written beside and renamed over the old file: a reader sees the old list or the new one.
    if (auto written = write_file_atomically(path, text); written.is_error())
        return Error("Failed to write studio library: " + written.error().message);
    return Json { { "path", to_valid_utf8(path.string()) } };
}

static constexpr CommandEntry commands[] = {
    // read_one_sentence_studio_library_local {library: "components" | "presets"} -> {path, exists, text}
    { "read_one_sentence_studio_library_local", CommandKind::Sync, read_one_sentence_studio_library_local },
    // write_one_sentence_studio_library_local {library, text} -> {path}; the text must be a JSON object
    { "write_one_sentence_studio_library_local", CommandKind::Sync, write_one_sentence_studio_library_local },
};

std::span<const CommandEntry> one_sentence_library_commands() { return commands; }

}
