#include "scratch_use.h"

#include <main/setup.h>
#include <condition_variable>
#include <mutex>

namespace vorlane {

namespace fs = std::filesystem;

// The jobs of this process that use the folder, and whether a clean-up is
// clearing it; a count rather than a reader lock, so that uses may nest.
struct ScratchUsers {
    std::mutex mutex;
    std::condition_variable changed;
    size_t users = 0;
    bool clearing = false;
};

static ScratchUsers& scratch_users()
{
    static ScratchUsers users;
    return users;
}

static fs::path scratch_lock_path(const fs::path& folder) { return folder.parent_path() / (folder.filename().string() + ".lock"); }

ScratchUse::ScratchUse(const fs::path& scratch_folder)
{
    {
        auto& users = scratch_users();
        std::unique_lock lock(users.mutex);
        users.changed.wait(lock, [&] { return !users.clearing; });
        ++users.users;
    }
    // Announces this instance to the others: the claim leaves a shared hold on
    // the lock for the rest of the process's life.
    auto lock = scratch_lock_path(scratch_folder);
    if (claim_shared_scratch(lock))
        release_exclusive_scratch(lock);
}

ScratchUse::~ScratchUse()
{
    auto& users = scratch_users();
    std::lock_guard lock(users.mutex);
    --users.users;
}

Result<ScratchRemoval> remove_scratch_unless_in_use(const fs::path& scratch_folder)
{
    auto& users = scratch_users();
    {
        std::lock_guard lock(users.mutex);
        if (users.users > 0 || users.clearing)
            return ScratchRemoval::InUse;
        users.clearing = true;
    }
    struct Cleared {
        ScratchUsers& users;
        ~Cleared()
        {
            std::lock_guard lock(users.mutex);
            users.clearing = false;
            users.changed.notify_all();
        }
    } cleared { users };
    std::error_code error;
    if (!fs::exists(fs::symlink_status(scratch_folder, error)))
        return ScratchRemoval::Missing;
    auto lock = scratch_lock_path(scratch_folder);
    if (!claim_shared_scratch(lock))
        return ScratchRemoval::InUse;
    fs::remove_all(scratch_folder, error);
    release_exclusive_scratch(lock);
    if (error)
        return Error(error.message());
    return ScratchRemoval::Removed;
}

}
