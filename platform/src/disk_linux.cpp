/*
 * Answers how much space is free for a path and whether something can be created there, judging by
 * the nearest folder that already exists.
 */
#include <platform/disk.h>

#include <base/files.h>
#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vorlane::platform {

// With only /data present, /data/new/file gives /data; the climb ends at the root, which has no
// relative part.
static std::filesystem::path nearest_existing_folder(const std::filesystem::path& path)
{
    auto folder = path.lexically_normal();
    std::error_code error;
    while (!std::filesystem::is_directory(folder, error) && folder.has_relative_path())
        folder = folder.parent_path();
    return folder;
}

Result<uint64_t> available_disk_bytes(const std::filesystem::path& path)
{
    if (!path.is_absolute())
        return Error(os_error_text(EINVAL));
    auto folder = nearest_existing_folder(path);
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return Error(os_error_text(errno));
    // Blocks open to unprivileged users, counted in f_frsize units.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

bool can_create_at(const std::filesystem::path& path)
{
    if (!path.is_absolute())
        return false;
    return ::access(nearest_existing_folder(path).c_str(), W_OK | X_OK) == 0;
}

}
