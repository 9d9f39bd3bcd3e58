#include "core_resources.h"

#include "resource_checks.h"
#include "resource_progress.h"
#include <archive/extract.h>
#include <base/files.h>
#include <base/http_client.h>
#include <base/strings.h>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <packages/update_channel.h>
#include <packages/update_signature.h>
#include <platform/disk.h>
#include <unistd.h>

namespace vorlane::installer {

namespace {

std::string io_error(const std::error_code& error) { return os_error_text(error.value()); }

bool is_core_resource(std::string_view name)
{
    return std::find(core_resource_names.begin(), core_resource_names.end(), name) != core_resource_names.end();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Byte counters of one run.
struct RunTotals {
    uint64_t pending_total = 0;
    uint64_t completed = 0;
};

// Where a download ended: the package file, and its digest when the bytes
// were hashed on their way to disk.
struct Downloaded {
    std::optional<std::string> digest;
    // The partial file already reached the package's end (or the server said
    // so with 416): what it holds was not checked against this manifest yet.
    bool from_complete_part = false;
};

Result<void> finish_part(const fs::path& part, const fs::path& package)
{
    std::error_code error;
    fs::rename(part, package, error);
    if (error)
        return Error("完成下载失败: " + io_error(error));
    return {};
}

Result<Downloaded> download_package(const InstallerHandle& installer, const ResourceItem& item, const fs::path& part,
    const fs::path& package, const RunTotals& totals)
{
    std::error_code error;
    uint64_t offset = fs::file_size(part, error);
    if (error)
        offset = 0;
    // Asking for the bytes after a complete file's end would be refused; the
    // checksum decides what the file is worth.
    if (item.size > 0 && offset >= item.size) {
        TRY(finish_part(part, package));
        return Downloaded { std::nullopt, true };
    }

    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error(fmt::format("打开临时文件失败 {}: {}", part.string(), os_error_text(errno)));
    // The digest is taken while the bytes are written, so the finished
    // package needs no second reading; the kept prefix is read once first.
    Sha256 hash;
    bool hashed = true;
    if (offset > 0) {
        int prefix = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        uint64_t read_bytes = 0;
        if (prefix >= 0) {
            std::vector<unsigned char> buffer(65536);
            for (;;) {
                ssize_t count = ::read(prefix, buffer.data(), buffer.size());
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    break;
                hash.update(buffer.data(), static_cast<size_t>(count));
                read_bytes += static_cast<uint64_t>(count);
            }
            ::close(prefix);
        }
        hashed = read_bytes == offset;
    }

    uint64_t total = item.size == 0 ? 1 : item.size;
    uint64_t downloaded = offset;
    std::string write_error;
    http::Request request;
    request.url = item.url;
    request.connect_timeout = std::chrono::seconds(20);
    request.total_timeout = std::chrono::milliseconds(0);
    if (offset > 0)
        request.range = fmt::format("{}-", offset);
    request.on_response = [&](long status, const std::map<std::string, std::string>&) {
        if (!is_success(status))
            return false;
        // A server that ignores the range sends the whole package again: it
        // replaces the partial file instead of being appended to it.
        if (offset > 0 && status != 206) {
            if (::ftruncate(fd, 0) != 0) {
                write_error = os_error_text(errno);
                return false;
            }
            downloaded = 0;
            hash.reset();
            hashed = true;
        }
        return true;
    };
    request.on_body = [&](const char* data, size_t size) {
        size_t written = 0;
        while (written < size) {
            ssize_t count = ::write(fd, data + written, size - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                write_error = os_error_text(errno);
                return false;
            }
            written += static_cast<size_t>(count);
        }
        hash.update(data, size);
        downloaded += size;
        emit_resource_progress(installer, downloading_progress(item.name, downloaded, total, totals.completed, totals.pending_total));
        return true;
    };
    auto outcome = http::perform(request);
    if (::close(fd) != 0 && write_error.empty() && outcome.ok())
        write_error = os_error_text(errno);
    if (!write_error.empty())
        return Error("写入临时文件失败: " + write_error);

    long status = outcome.ok() ? outcome.response->status : outcome.failure.status;
    if (offset > 0 && status == 416) {
        TRY(finish_part(part, package));
        return Downloaded { std::nullopt, true };
    }
    bool answered = outcome.ok() || outcome.failure.kind == http::FailureKind::Aborted;
    if (answered && !is_success(status))
        return Error(fmt::format("下载 {} 返回状态 {}", item.name, http::status_line(status)));
    if (!outcome.ok()) {
        if (outcome.failure.body_started)
            return Error("下载流错误: " + outcome.failure.message);
        return Error(fmt::format("下载 {} 失败: {}", item.name, outcome.failure.message));
    }
    TRY(finish_part(part, package));
    return Downloaded { hashed ? std::optional<std::string>(hash.hex_digest()) : std::nullopt, false };
}

void remove_quietly(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
}

// The unpacked tree, or its only entry when that is a folder named like the package.
fs::path install_source(const fs::path& staging, const std::string& name)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(staging, error); !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(*it);
    std::error_code type_error;
    if (entries.size() == 1 && entries[0].is_directory(type_error) && to_valid_utf8(entries[0].path().filename().string()) == name)
        return entries[0].path();
    return staging;
}

Result<void> create_resources_folder(const fs::path& resources)
{
    std::error_code error;
    fs::create_directories(resources, error);
    if (error)
        return Error(fmt::format("创建资源安装目录失败 {}: {}", resources.string(), io_error(error)));
    return {};
}

Result<void> install_entry(const InstallerHandle& installer, const fs::path& resources, const ResourceItem& item, const RunTotals& totals)
{
    auto update = TRY(resource_cache_dir());
    auto cache = update / "cache";
    std::error_code error;
    fs::create_directories(cache, error);
    if (error)
        return Error(fmt::format("创建缓存目录失败 {}: {}", cache.string(), io_error(error)));
    auto base_name = fmt::format("{}-{}", item.name, item.version);
    auto package = cache / (base_name + ".zip");
    auto part = cache / (base_name + ".zip.part");

    std::optional<std::string> digest;
    if (fs::exists(package, error)) {
        auto cached = file_sha256_hex(package);
        if (cached.has_value() && cached.value() == item.sha256)
            digest = cached.value();
    }
    if (!digest) {
        auto downloaded = TRY(download_package(installer, item, part, package, totals));
        auto actual = downloaded.digest ? *downloaded.digest : TRY(file_sha256_hex(package));
        if (actual != item.sha256 && downloaded.from_complete_part) {
            // A partial file left complete (or longer) by an earlier run holds
            // other bytes: fetch the package once more from its start.
            fs::remove(package, error);
            downloaded = TRY(download_package(installer, item, part, package, totals));
            actual = downloaded.digest ? *downloaded.digest : TRY(file_sha256_hex(package));
        }
        if (actual != item.sha256) {
            fs::remove(package, error);
            return Error(fmt::format("校验失败 {}：期望 {}，实际 {}", item.name, item.sha256, actual));
        }
        digest = actual;
    }

    auto staging = update / "staging";
    fs::create_directories(staging, error);
    if (error)
        return Error(fmt::format("创建临时目录失败 {}: {}", staging.string(), io_error(error)));
    auto item_staging = staging / base_name;
    if (fs::exists(item_staging, error))
        remove_quietly(item_staging);
    fs::create_directories(item_staging, error);
    if (error)
        return Error(fmt::format("创建临时目录失败 {}: {}", item_staging.string(), io_error(error)));
    TRY(archive::extract_resource_zip(package, item_staging));

    TRY(create_resources_folder(resources));
    auto target = resource_target_dir(resources, item.name);
    auto backup = target.parent_path() / (item.name + ".bak");
    if (fs::exists(backup, error))
        remove_quietly(backup);
    auto source = install_source(item_staging, item.name);
    if (!fs::exists(source, error))
        return Error(fmt::format("解压后的资源目录不存在 {}，请清理下载缓存后重试", source.string()));
    if (fs::exists(target, error)) {
        fs::rename(target, backup, error);
        if (error)
            return Error(fmt::format("备份失败 {}: {}", target.string(), io_error(error)));
    }
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error)
            return Error(fmt::format("创建资源父目录失败 {}: {}", target.parent_path().string(), io_error(error)));
    }
    if (auto moved = move_resource_dir(source, target); moved.is_error()) {
        if (fs::exists(target, error))
            remove_quietly(target);
        if (fs::exists(backup, error))
            fs::rename(backup, target, error);
        return Error(fmt::format("安装失败 {}: {}", target.string(), moved.error().message));
    }
    if (fs::exists(backup, error))
        remove_quietly(backup);
    remove_quietly(item_staging);

    TRY(record_installed_resource(item.name, item.version));
    emit_resource_progress(installer, installed_progress(item.name, item.version));
    return {};
}

uint64_t needed_space(uint64_t pending_total)
{
    // 13/10 of the packages, in whole bytes; a total too large to scale needs everything.
    if (pending_total > UINT64_MAX / 13)
        return UINT64_MAX;
    return pending_total * 13 / 10;
}

}

std::string manifest_address(const std::optional<std::string>& manifest_url)
{
    if (manifest_url && is_development_build())
        return *manifest_url;
    return default_resource_manifest_url();
}

Result<ResourceManifest> fetch_signed_manifest(const std::string& address)
{
    http::Request request;
    request.url = address;
    request.connect_timeout = std::chrono::seconds(15);
    request.total_timeout = std::chrono::seconds(30);
    request.max_body_bytes = 8 * 1024 * 1024;
    auto outcome = http::perform(request);
    if (!outcome.ok()) {
        if (outcome.failure.body_started || outcome.failure.kind == http::FailureKind::TooLarge)
            return Error("读取清单内容失败: " + outcome.failure.message);
        return Error(fmt::format("拉取资源清单失败 {}: {}", address, outcome.failure.message));
    }
    const auto& response = *outcome.response;
    if (!is_success(response.status))
        return Error("资源清单返回状态 " + http::status_line(response.status));

    // The manifest names code that will run on this machine: it counts only
    // with the update channel's signature.
    http::Request signature_request = request;
    signature_request.url = address + ".minisig";
    signature_request.max_body_bytes = 64 * 1024;
    auto signature = http::perform(signature_request);
    if (!signature.ok())
        return Error(fmt::format("拉取资源清单签名失败 {}: {}", signature_request.url, signature.failure.message));
    if (!is_success(signature.response->status))
        return Error("资源清单签名返回状态 " + http::status_line(signature.response->status));
    auto key = parse_update_public_key(update_public_key());
    if (key.is_error())
        return Error("无法校验资源清单签名: " + key.error().message);
    if (auto verified = verify_signature(response.body, signature.response->body, key.value()); verified.is_error())
        return Error("资源清单签名无效: " + verified.error().message);

    auto manifest = parse_resource_manifest(to_valid_utf8(response.body));
    if (manifest.is_error())
        return Error("解析资源清单失败: " + manifest.error().message);
    return manifest;
}

Result<void> install_core_resources_impl(const InstallerHandle& installer, const fs::path& resources, const std::optional<std::string>& manifest_url)
{
    TRY(create_resources_folder(resources));
    auto manifest = TRY(fetch_signed_manifest(manifest_address(manifest_url)));

    std::vector<ResourceItem> pending;
    RunTotals totals;
    for (auto& entry : manifest.resources) {
        if (!is_core_resource(entry.name))
            continue;
        // The version becomes part of file and folder names.
        if (!is_safe_resource_component(entry.version))
            return Error(fmt::format("资源版本无效 {}: {}", entry.name, entry.version));
        auto state = TRY(read_installed_state());
        std::optional<std::string> installed;
        for (auto& recorded : state) {
            if (recorded.name == entry.name) {
                installed = recorded.version;
                break;
            }
        }
        if (core_resource_is_intact(entry, installed, resource_target_dir(resources, entry.name)))
            continue;
        pending.push_back(entry);
        totals.pending_total += entry.size;
    }
    if (pending.empty()) {
        emit_resource_progress(installer, nothing_to_do_progress());
        return {};
    }

    uint64_t need = needed_space(totals.pending_total);
    if (resources.is_absolute()) {
        auto available = platform::available_disk_bytes(resources);
        if (available.has_value() && available.value() < need)
            return Error(fmt::format("磁盘剩余空间不足：需要约 {} MB，可用 {} MB，请清理磁盘或更换安装位置", need / 1048576, available.value() / 1048576));
    }

    emit_resource_progress(installer, starting_progress(pending.size(), totals.pending_total));
    for (auto& item : pending) {
        TRY(install_entry(installer, resources, item, totals));
        totals.completed += item.size;
    }
    return {};
}

Result<Json> install_core_resources(InstallerHandle& installer, const CommandArgs& args)
{
    auto dir = TRY(args.text("dir"));
    auto manifest_url = TRY(args.optional_text("manifestUrl"));
    TRY(install_core_resources_impl(installer, fs::path(trim(dir)) / "resources", manifest_url));
    return Json(nullptr);
}

}
