#include "setup.h"

#include <base/log.h>
#include <cerrno>
#include <commands/user/media_paths.h>
#include <commands/user/unfinished_files.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <platform/folders.h>
#include <platform/registry.h>
#include <services/resource_manager.h>
#include <shell/shell.h>
#include <state/app_state.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tasks/task_database.h>
#include <unistd.h>

extern "C" const unsigned char vorlane_window_icon_png[];
extern "C" const unsigned char vorlane_window_icon_png_end[];

namespace vorlane {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds prune_age { 604800 };
constexpr const char* one_sentence_folder = "vezozevudav-one-sentence";

// Lock descriptors kept open for the life of the process; closing one would
// drop the hold.
struct ScratchLocks {
    std::mutex mutex;
    std::map<fs::path, int> descriptors;
};

ScratchLocks& scratch_locks()
{
    static ScratchLocks locks;
    return locks;
}

fs::path lock_path_for(const fs::path& folder) { return folder.parent_path() / (folder.filename().string() + ".lock"); }

void remove_scratch_folder(const fs::path& folder)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        return;
    // A partial deletion (a file still in use, say) leaves the rest behind and start-up goes on.
    fs::remove_all(folder, error);
    if (error)
        log::debug("vorlaneai", "[vorlaneai] scratch clean-up of {} incomplete: {}", folder.string(), error.message());
}

// False when another instance holds the folder (it is then left as it is).
bool clear_scratch_folder(const fs::path& folder)
{
    auto lock = lock_path_for(folder);
    if (!claim_shared_scratch(lock)) {
        log::info("vorlaneai", "[vorlaneai] {} is in use by another instance; left as it is", folder.string());
        return false;
    }
    remove_scratch_folder(folder);
    release_exclusive_scratch(lock);
    return true;
}

// The work files a killed job left in the scratch folder. Every instance
// that works there holds the folder's lock shared from its first job on, so
// an exclusive claim means that none of them runs now. The claim is then let
// go entirely: this instance holds the folder only once it works there.
size_t sweep_scratch_folder(const fs::path& scratch)
{
    auto lock = lock_path_for(scratch);
    if (!claim_shared_scratch(lock)) {
        log::info("vorlaneai", "[vorlaneai] {} is in use by another instance; its work files stay", scratch.string());
        drop_scratch_claim(lock);
        return 0;
    }
    auto removed = unfinished::sweep_scratch_leftovers(scratch);
    drop_scratch_claim(lock);
    return removed;
}

}

bool claim_shared_scratch(const fs::path& lock_path)
{
    auto& locks = scratch_locks();
    std::lock_guard guard(locks.mutex);
    int fd;
    if (auto found = locks.descriptors.find(lock_path); found != locks.descriptors.end()) {
        fd = found->second;
    } else {
        fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return true; // nothing to coordinate through; clean up as a lone instance would
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
            // Someone else's file: it must not be able to keep our scratch from being cleared.
            ::close(fd);
            return true;
        }
        locks.descriptors[lock_path] = fd;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) { }
    return false;
}

void release_exclusive_scratch(const fs::path& lock_path)
{
    auto& locks = scratch_locks();
    std::lock_guard guard(locks.mutex);
    if (auto found = locks.descriptors.find(lock_path); found != locks.descriptors.end()) {
        while (::flock(found->second, LOCK_SH) != 0 && errno == EINTR) { }
    }
}

void drop_scratch_claim(const fs::path& lock_path)
{
    auto& locks = scratch_locks();
    std::lock_guard guard(locks.mutex);
    if (auto found = locks.descriptors.find(lock_path); found != locks.descriptors.end()) {
        while (::flock(found->second, LOCK_UN) != 0 && errno == EINTR) { }
    }
}

void prune_old_entries(const fs::path& folder, PrunedEntries kind, std::chrono::system_clock::time_point now)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            break;
        auto path = entries->path();
        // The entry's own time, links not followed: a folder's time moves when
        // its direct entries change, not when a file deeper inside does.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (written > now)
            continue;
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written);
        if (age <= prune_age)
            continue;
        std::error_code removal;
        if (S_ISDIR(info.st_mode)) {
            if (kind == PrunedEntries::Folders)
                fs::remove_all(path, removal);
        } else if (kind == PrunedEntries::Files || S_ISLNK(info.st_mode)) {
            // A link goes as a link, never what it points to.
            fs::remove(path, removal);
        }
    }
}

Result<void> setup_app_dirs(AppHandle& app, shell::Shell* shell)
{
    auto data_dir = TRY(app.app_data_dir());
    log::info("vorlaneai", "[vorlaneai] App data dir: {}", nlohmann::json(data_dir.string()).dump());
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error)
        return Error(error.message());

    if (auto custom_root = custom_media_storage_root(app))
        allow_media_storage_asset_scope(app, *custom_root);

    // What a killed run left half-written: partial results and folders it
    // noted, and the temporary files of the state writers.
    unfinished::set_ledger_folder(data_dir / "unfinished");
    auto swept = unfinished::sweep();
    for (auto& folder : { data_dir, data_dir / "update", platform::user_registry_path().parent_path(),
             data_dir / "one-sentence-video" / "component-templates", data_dir / "one-sentence-video" / "template-presets" })
        swept += unfinished::sweep_state_writer_leftovers(folder);
    swept += sweep_scratch_folder(app.state ? app.state->temp_dir : platform::temp_dir() / "vorlane-temp");
    if (swept > 0)
        log::info("vorlaneai", "[vorlaneai] removed {} unfinished files of an earlier run", swept);

    bool alone = true;
    for (auto& folder : { native_raster_bridge_temp_dir(), pixi_temp_dir(), platform::temp_dir() / "one-sentence-native-text" })
        alone = clear_scratch_folder(folder) && alone;
    // A copy of a browser's cookie store lives for one count, and one that a
    // killed run left holds the user's session cookies. Every running
    // instance holds the one-sentence folders from its start on: when none
    // of them was held, no copy is in use.
    if (alone) {
        if (auto removed = unfinished::sweep_cookie_copies(platform::temp_dir()); removed > 0)
            log::info("vorlaneai", "[vorlaneai] removed {} cookie copies of an earlier run", removed);
    }

    auto work_root = data_dir / one_sentence_folder;
    auto work_lock = lock_path_for(work_root);
    if (claim_shared_scratch(work_lock)) {
        auto now = std::chrono::system_clock::now();
        prune_old_entries(work_root / "projects", PrunedEntries::Folders, now);
        prune_old_entries(work_root / "source-videos", PrunedEntries::Files, now);
        prune_old_entries(work_root / "component-frames", PrunedEntries::Folders, now);
        release_exclusive_scratch(work_lock);
    } else {
        log::info("vorlaneai", "[vorlaneai] another instance uses {}; old entries stay", work_root.string());
    }

    if (shell && shell->window("main")) {
        std::string icon(reinterpret_cast<const char*>(vorlane_window_icon_png),
            static_cast<size_t>(vorlane_window_icon_png_end - vorlane_window_icon_png));
        if (auto set = shell->set_window_icon("main", icon); set.is_error())
            log::debug("vorlaneai", "[vorlaneai] window icon not set: {}", set.error().message);
    }

    // A resource install that a kill interrupted is finished or undone before
    // anything lists or runs the packages.
    recover_interrupted_resource_installs(app);

    auto database = TRY(open_task_database(app));
    TRY(init_task_schema(database));
    return {};
}

}
