/*
 * Puts results in place without overwriting files that are already there. A claim picks a free
 * final name and a partial path in the target folder; the job writes the partial, and commit
 * renames it exclusively, moving on to further names if the first was taken meanwhile. Destruction
 * before a successful commit removes the partial, and scratch folders are cleaned up the same way.
 * Separately, a process-wide set guarded by a mutex records which outputs are the program's own,
 * and so may be replaced.
 */
#include "output_files.h"

#include "library_support.h"
#include "unfinished_files.h"
#include <algorithm>
#include <base/files.h>
#include <base/strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace vorlane {

StagedOutput::StagedOutput(fs::path folder, NameChoice names, fs::path partial)
    : m_folder(std::move(folder))
    , m_names(std::move(names))
    , m_partial(std::move(partial))
{
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_names(std::move(other.m_names))
    , m_path(std::move(other.m_path))
    , m_partial(std::move(other.m_partial))
    , m_committed(other.m_committed)
{
    // Marks the source as finished, so its destructor doesn't remove the partial that now belongs
    // to the new object.
    other.m_committed = true;
}

StagedOutput::~StagedOutput()
{
    if (m_committed)
        return;
    std::error_code ignored;
    fs::remove(m_partial, ignored);
}

// 1 renamed, 0 the name is taken, else minus the errno of the failure.
static int rename_if_free(const fs::path& from, const fs::path& to)
{
    // RENAME_NOREPLACE makes the test for a free name and the rename one atomic step. An exists()
    // check followed by a plain rename could overwrite a file created in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 1;
    if (errno == EEXIST)
        return 0;
    // These codes mean that the flag or call isn't supported, which the link below can stand in
    // for. Others, EXDEV among them, go back to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -errno;
    // A file system without the exclusive rename: a hard link is just as
    // exclusive, and the old name goes after it.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? 0 : -errno;
    ::unlink(from.c_str());
    return 1;
}

// True when moved, false when the name is taken, in which case `from` is left as it was; an error
// covers the rest.
Result<bool> rename_without_replacing(const fs::path& from, const fs::path& to)
{
    int renamed = rename_if_free(from, to);
    // Neither a rename nor a hard link can cross file systems. Copying to a sibling first means
    // the target name appears only once the content is complete, and the last step is again
    // exclusive.
    if (renamed == -EXDEV) {
        // Another file system: a whole copy beside the target first.
        auto sibling = to.parent_path() / unfinished::partial_name(library::sanitize_file_component(to.stem().string(), "output"), "");
        unfinished::note(sibling);
        std::error_code error;
        fs::copy_file(from, sibling, error);
        if (error) {
            std::error_code ignored;
            fs::remove(sibling, ignored);
            return Error(error.message());
        }
        renamed = rename_if_free(sibling, to);
        if (renamed != 1) {
            std::error_code ignored;
            fs::remove(sibling, ignored);
        } else {
            // The source goes only after the target is in place. Failing to remove it doesn't
            // change the result.
            fs::remove(from, error);
        }
    }
    if (renamed < 0)
        return Error(std::strerror(-renamed));
    return renamed == 1;
}

namespace {

// Created on first use, which is thread-safe for a local static. Hold this lock for each access to
// own_outputs().
std::mutex& own_outputs_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<fs::path>& own_outputs()
{
    static std::set<fs::path> paths;
    return paths;
}

// Gives one key to different spellings: "out/../a.mp4" and "a.mp4" match. Symbolic links aren't
// resolved.
fs::path normal_path(const fs::path& path)
{
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

}

// Entries stay for the life of the process, and later checks of the same path then allow
// replacement.
void remember_own_output(const fs::path& path)
{
    std::lock_guard lock(own_outputs_mutex());
    own_outputs().insert(normal_path(path));
}

Result<void> check_output_replaceable(const fs::path& path)
{
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as existing and is not
    // written through.
    if (!fs::exists(fs::symlink_status(path, error)))
        return {};
    // Not even a result of the job's own is replaced by a pipe or device
    // put in its place: the writer would wait on it for ever.
    TRY(refuse_special_file(path));
    std::lock_guard lock(own_outputs_mutex());
    if (own_outputs().contains(normal_path(path)))
        return {};
    return Error("Output file already exists: " + path.string());
}

Result<StagedOutput> StagedOutput::claim(const fs::path& folder, std::string_view stem, std::string_view extension)
{
    auto safe_stem = library::sanitize_file_component(stem, "output");
    auto safe_extension = library::sanitize_file_component(extension, "bin");
    // The lambda captures copies because it is stored in the StagedOutput and called again by
    // commit, after these arguments are gone. It yields "clip.mp4", "clip-2.mp4" and so on up to
    // "clip-1000.mp4"; an empty path ends the search.
    return claim(folder, safe_stem, safe_extension, [folder, safe_stem, safe_extension](int attempt) {
        if (attempt > 1000)
            return fs::path();
        return folder / (attempt == 1 ? fmt::format("{}.{}", safe_stem, safe_extension) : fmt::format("{}-{}.{}", safe_stem, attempt, safe_extension));
    });
}

// Room for "-1000" and the extension within the 255 bytes of a file name.
static constexpr size_t max_named_stem_bytes = 180;

static bool is_plain_name_part(std::string_view stem)
{
    // Refusing a leading dot rules out hidden names as well as "." and "..".
    if (stem.empty() || stem.front() == '.' || !is_valid_utf8(stem))
        return false;
    // unsigned char matters: as signed values, the bytes of non-ASCII characters would be negative
    // and fail the `< 0x20` test.
    for (unsigned char c : stem)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

// Keeps the stem as given when it can serve as a file name, and otherwise falls back to the
// sanitizing claim.
Result<StagedOutput> StagedOutput::claim_named(const fs::path& folder, std::string_view stem, std::string_view extension)
{
    if (!is_plain_name_part(stem))
        return claim(folder, stem, extension);
    std::u32string kept;
    size_t bytes = 0;
    for (auto c : utf8_to_code_points(stem)) {
        auto size = code_points_to_utf8(std::u32string_view(&c, 1)).size();
        // Cuts between whole code points: 100 three-byte characters keep their first 60, exactly
        // 180 bytes.
        if (bytes + size > max_named_stem_bytes)
            break;
        kept.push_back(c);
        bytes += size;
    }
    auto kept_stem = code_points_to_utf8(kept);
    auto safe_extension = library::sanitize_file_component(extension, "bin");
    return claim(folder, kept_stem, safe_extension, [folder, kept_stem, safe_extension](int attempt) {
        if (attempt > 1000)
            return fs::path();
        return folder / (attempt == 1 ? fmt::format("{}.{}", kept_stem, safe_extension) : fmt::format("{}-{}.{}", kept_stem, attempt, safe_extension));
    });
}

// `names` is asked from attempt 1 upwards and must return an empty path at some point, or a folder
// full of taken names would loop for ever. The name found is not reserved; commit settles who gets
// it.
Result<StagedOutput> StagedOutput::claim(const fs::path& folder, std::string_view stem, std::string_view extension, NameChoice names)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return Error(fmt::format("Failed to create output file in {}: {}", folder.string(),
            error ? error.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
    // The stem is the result's own (cut short, so the partial name stays a
    // valid name); the extension is the result's, so tools that choose a
    // format by name choose the result's.
    std::string partial_stem(utf8_byte_prefix(stem, 96));
    // A slash in the stem would otherwise turn the partial into a path in a subfolder.
    std::replace(partial_stem.begin(), partial_stem.end(), '/', '_');
    auto partial = folder
        / unfinished::partial_name(partial_stem.empty() ? std::string("output") : partial_stem,
            extension.empty() ? std::string() : library::sanitize_file_component(extension, "bin"));
    unfinished::note(partial);
    StagedOutput output(folder, std::move(names), partial);
    for (int attempt = 1;; ++attempt) {
        auto candidate = output.m_names(attempt);
        if (candidate.empty())
            return Error(fmt::format("Failed to create output file in {}: no free file name", folder.string()));
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            output.m_path = candidate;
            return output;
        }
    }
}

// Call it once the partial is completely written. On failure the object stays uncommitted, so its
// destructor still removes the partial.
Result<void> StagedOutput::commit()
{
    std::error_code error;
    if (!fs::is_regular_file(m_partial, error))
        return Error("the result was not written");
    // The name chosen when claimed is tried first; when it was taken since,
    // the names are tried again from the first.
    for (int attempt = 0;; ++attempt) {
        // If "clip.mp4" was free at the claim but is taken now, attempts 0 and 1 both find it
        // taken and attempt 2 tries "clip-2.mp4".
        auto candidate = attempt == 0 ? m_path : m_names(attempt);
        if (candidate.empty())
            return Error("no free file name");
        auto renamed = TRY(rename_without_replacing(m_partial, candidate));
        if (renamed) {
            m_path = candidate;
            m_committed = true;
            return {};
        }
    }
}

Result<ScratchFolder> ScratchFolder::create(const fs::path& parent, std::string_view prefix)
{
    auto path = parent / fmt::format("{}-{}", prefix, library::uuid_v4_hex());
    std::error_code error;
    fs::create_directories(parent, error);
    // create_directory returns false without an error when the folder exists. That is refused,
    // since the destructor would otherwise delete contents this object didn't create.
    if (!error && !fs::create_directory(path, error) && !error)
        return Error(fmt::format("Failed to create work folder {}: it already exists", path.string()));
    if (error)
        return Error(fmt::format("Failed to create work folder {}: {}", path.string(), error.message()));
    return ScratchFolder(path);
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_kept(other.m_kept)
{
    other.m_kept = true;
}

ScratchFolder::~ScratchFolder()
{
    if (m_kept || m_path.empty())
        return;
    std::error_code ignored;
    // Removes the folder with everything in it; parents made by create stay.
    fs::remove_all(m_path, ignored);
}

}
