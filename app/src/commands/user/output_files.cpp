#include "output_files.h"

#include "library_support.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace vorlane {

StagedOutput::StagedOutput(fs::path path, fs::path partial)
    : m_path(std::move(path))
    , m_partial(std::move(partial))
{
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_partial(std::move(other.m_partial))
    , m_committed(other.m_committed)
{
    other.m_committed = true;
}

StagedOutput::~StagedOutput()
{
    if (m_committed)
        return;
    std::error_code ignored;
    fs::remove(m_partial, ignored);
    fs::remove(m_path, ignored);
}

Result<StagedOutput> StagedOutput::claim(const fs::path& folder, std::string_view stem, std::string_view extension)
{
    auto safe_stem = library::sanitize_file_component(stem, "output");
    auto safe_extension = library::sanitize_file_component(extension, "bin");
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        auto name = attempt == 1 ? fmt::format("{}.{}", safe_stem, safe_extension) : fmt::format("{}-{}.{}", safe_stem, attempt, safe_extension);
        auto target = folder / name;
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return Error(fmt::format("Failed to create output file in {}: {}", folder.string(), std::strerror(errno)));
        }
        ::close(fd);
        auto partial = folder / fmt::format(".{}.{}.partial.{}", safe_stem, library::uuid_v4_hex(), safe_extension);
        return StagedOutput(target, partial);
    }
    return Error(fmt::format("Failed to create output file in {}: no free file name", folder.string()));
}

Result<void> StagedOutput::commit()
{
    std::error_code error;
    if (!fs::is_regular_file(m_partial, error))
        return Error("the result was not written");
    fs::rename(m_partial, m_path, error);
    if (error)
        return Error(error.message());
    m_committed = true;
    return {};
}

Result<ScratchFolder> ScratchFolder::create(const fs::path& parent, std::string_view prefix)
{
    auto path = parent / fmt::format("{}-{}", prefix, library::uuid_v4_hex());
    std::error_code error;
    fs::create_directories(parent, error);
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
    fs::remove_all(m_path, ignored);
}

}
