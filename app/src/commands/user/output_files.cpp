#include "output_files.h"

#include "library_support.h"
#include <base/strings.h>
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
    return claim_exactly(folder, library::sanitize_file_component(stem, "output"), library::sanitize_file_component(extension, "bin"));
}

// Room for "-1000" and the extension within the 255 bytes of a file name.
static constexpr size_t max_named_stem_bytes = 180;

static bool is_plain_name_part(std::string_view stem)
{
    if (stem.empty() || stem.front() == '.' || !is_valid_utf8(stem))
        return false;
    for (unsigned char c : stem)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

Result<StagedOutput> StagedOutput::claim_named(const fs::path& folder, std::string_view stem, std::string_view extension)
{
    if (!is_plain_name_part(stem))
        return claim(folder, stem, extension);
    std::u32string kept;
    size_t bytes = 0;
    for (auto c : utf8_to_code_points(stem)) {
        auto size = code_points_to_utf8(std::u32string_view(&c, 1)).size();
        if (bytes + size > max_named_stem_bytes)
            break;
        kept.push_back(c);
        bytes += size;
    }
    return claim_exactly(folder, code_points_to_utf8(kept), library::sanitize_file_component(extension, "bin"));
}

Result<StagedOutput> StagedOutput::claim_exactly(const fs::path& folder, const std::string& safe_stem, const std::string& safe_extension)
{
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
        // The partial name stays short and plain whatever the result's name.
        auto partial = folder / fmt::format(".{}.{}.partial.{}", library::sanitize_file_component(safe_stem, "output"), library::uuid_v4_hex(), safe_extension);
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
