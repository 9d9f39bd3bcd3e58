#include "folders.h"

#include <base/strings.h>
#include <commands/user/history.h>
#include <commands/user/media_resolve.h>
#include <commands/user/media_paths.h>
#include <platform/folders.h>
#include <platform/opener.h>
#include <state/app_state.h>

namespace vorlane {

// Makes sure the media folder exists, then opens it. `input`, when the
// command takes one, is required but its content is not used.
static Result<Json> open_media_folder(AppHandle& app, const CommandArgs& args, bool takes_input, const char* subfolder, std::string_view create_failure)
{
    if (takes_input)
        TRY(args.json("input"));
    auto folder = TRY(ensure_media_storage_dir(app, subfolder));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error(std::string(create_failure) + error.message());
    TRY(open_folder_in_explorer(folder));
    return Json { { "success", true } };
}

#define MEDIA_FOLDER_COMMAND(name, takes_input, subfolder, failure)                                                  \
    static Result<Json> name(AppHandle& app, const CommandArgs& args)                                               \
    {                                                                                                               \
        return open_media_folder(app, args, takes_input, subfolder, failure);                                       \
    }

MEDIA_FOLDER_COMMAND(open_generated_audio_history_folder_local, true, "generated-audio", "Failed to create generated-audio folder: ")
MEDIA_FOLDER_COMMAND(open_generated_voice_clone_folder_local, true, "generated-voice-clone", "Failed to create generated-voice-clone folder: ")
MEDIA_FOLDER_COMMAND(open_imported_audio_folder_local, false, "local-bgm", "Failed to create local-bgm folder: ")
MEDIA_FOLDER_COMMAND(open_generated_oral_video_history_folder_local, true, "generated-oral-video", "Failed to create generated-oral-video folder: ")
MEDIA_FOLDER_COMMAND(open_generated_videos_folder_local, true, "generated-videos", "Failed to create generated-videos folder: ")
MEDIA_FOLDER_COMMAND(open_cover_folder, false, "generated-covers", "Failed to create generated-covers folder: ")
MEDIA_FOLDER_COMMAND(open_my_avatars_folder, false, "my-avatars", "创建我的形象文件夹失败: ")

#undef MEDIA_FOLDER_COMMAND

static Result<Json> open_voice_agent_folder(AppHandle& app, const CommandArgs&)
{
    auto scratch = app.state ? app.state->temp_dir : platform::temp_dir() / "vorlane-temp";
    // The scratch folder is shared temp space: it must be ours before anything goes in.
    auto owned = platform::ensure_private_scratch_dir(scratch);
    if (owned.is_error())
        return Error("Failed to create directory: " + owned.error().message);
    auto folder = scratch / "voice_agent";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create directory: " + error.message());
    if (auto opened = platform::open_path(folder); opened.is_error())
        return Error("Failed to open directory: " + opened.error().message);
    return Json(nullptr);
}

static Result<Json> reveal_path_in_folder_local(AppHandle& app, const CommandArgs& args)
{
    auto path = TRY(args.text("path"));
    auto local = resolve_local_media_path(app, path);
    if (!local)
        return Error("未找到本地文件：" + path);
    std::error_code error;
    if (fs::is_directory(*local, error)) {
        TRY(open_folder_in_explorer(*local));
    } else if (fs::exists(*local, error)) {
        if (auto revealed = platform::reveal_in_folder(*local); revealed.is_error())
            return Error("Failed to open folder: " + revealed.error().message);
    } else {
        return Error("音频文件不存在");
    }
    return Json { { "success", true }, { "path", to_valid_utf8(local->string()) } };
}

// A folder the page names (the export folder the user chose): it is only opened, and only when it is one.
static Result<Json> open_folder_path_local(AppHandle& app, const CommandArgs& args)
{
    auto path = TRY(args.text("path"));
    auto local = resolve_local_media_path(app, path);
    std::error_code error;
    if (!local || !fs::is_directory(*local, error))
        return Error("未找到本地文件夹：" + path);
    TRY(open_folder_in_explorer(*local));
    return Json { { "success", true }, { "path", to_valid_utf8(local->string()) } };
}

static Result<Json> open_digital_human_high_quality_folder_local(AppHandle& app, const CommandArgs& args)
{
    TRY(args.json("input"));
    auto folder = TRY(ensure_media_storage_dir(app, "generated-videos/digital-human-high-quality"));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create digital-human-high-quality folder: " + error.message());
    TRY(open_folder_in_explorer(folder));
    return Json { { "success", true }, { "folder", to_valid_utf8(folder.string()) } };
}

static constexpr CommandEntry commands[] = {
    // open_generated_audio_history_folder_local {input} -> {success}; opens "generated-audio"
    { "open_generated_audio_history_folder_local", CommandKind::Sync, open_generated_audio_history_folder_local },
    // open_generated_voice_clone_folder_local {input} -> {success}; opens "generated-voice-clone"
    { "open_generated_voice_clone_folder_local", CommandKind::Sync, open_generated_voice_clone_folder_local },
    // open_imported_audio_folder_local {} -> {success}; opens "local-bgm"
    { "open_imported_audio_folder_local", CommandKind::Sync, open_imported_audio_folder_local },
    // open_generated_oral_video_history_folder_local {input} -> {success}; opens "generated-oral-video"
    { "open_generated_oral_video_history_folder_local", CommandKind::Sync, open_generated_oral_video_history_folder_local },
    // open_generated_videos_folder_local {input} -> {success}; opens "generated-videos"
    { "open_generated_videos_folder_local", CommandKind::Sync, open_generated_videos_folder_local },
    // open_cover_folder {} -> {success}; opens "generated-covers"
    { "open_cover_folder", CommandKind::Sync, open_cover_folder },
    // open_my_avatars_folder {} -> {success}; opens "my-avatars"
    { "open_my_avatars_folder", CommandKind::Sync, open_my_avatars_folder },
    // open_voice_agent_folder {} -> null; opens <scratch>/voice_agent
    { "open_voice_agent_folder", CommandKind::Sync, open_voice_agent_folder },
    // reveal_path_in_folder_local {path} -> {success, path}; a folder is opened, a file shown in its folder
    { "reveal_path_in_folder_local", CommandKind::Sync, reveal_path_in_folder_local },
    // open_folder_path_local {path} -> {success, path}; an existing folder only
    { "open_folder_path_local", CommandKind::Sync, open_folder_path_local },
    // open_digital_human_high_quality_folder_local {input} -> {success, folder}
    { "open_digital_human_high_quality_folder_local", CommandKind::Sync, open_digital_human_high_quality_folder_local },
};

std::span<const CommandEntry> folder_commands() { return commands; }

}
