#include "scratch_use.h"

#include <main/setup.h>
#include <mutex>

namespace vorlane {

namespace fs = std::filesystem;

static std::shared_mutex& scratch_mutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

static fs::path scratch_lock_path(const fs::path& folder) { return folder.parent_path() / (folder.filename().string() + ".lock"); }

ScratchUse::ScratchUse(const fs::path& scratch_folder)
    : m_hold(scratch_mutex())
{
    // Announces this instance to the others: the claim leaves a shared hold on
    // the lock for the rest of the process's life.
    auto lock = scratch_lock_path(scratch_folder);
    if (claim_shared_scratch(lock))
        release_exclusive_scratch(lock);
}

Result<ScratchRemoval> remove_scratch_unless_in_use(const fs::path& scratch_folder)
{
    std::unique_lock in_process(scratch_mutex(), std::try_to_lock);
    if (!in_process.owns_lock())
        return ScratchRemoval::InUse;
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
