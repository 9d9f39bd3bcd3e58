#pragma once

#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <packages/resource_formats.h>
#include <string>
#include <vector>

// Installing a resource package, the same way in the application and in the
// installer, which both write the application's update folder and resource
// folder: the signed manifest, the resumable download into the cache, the
// installed-state file and the swap of a package's folder.
//
// A swap is safe against a kill at any moment. The new tree is unpacked into
// ".<name>.staging" beside the install folder (on its file system, so the swap
// is two renames); the state entry is marked "installing" before the old
// folder moves to "<name>.bak"; when the rename into place has to become a
// copy after all, the new tree's hash is recorded in the mark first; the
// backup goes only after the new version is recorded. Installs of one package
// are serialised across processes by "<update folder>/<name>.install.lock", and
// whatever an earlier, killed install left is finished or undone first.
//
//   ResourcePlaces places { update_dir, resource_root, ResourceTexts::Installer };
//   TRY(install_package_tree(places, "scripts", "1.2.0", [&](const fs::path& staging) {
//       return archive::extract_resource_zip(package_file, staging);
//   }));
//
// Blocking; failures are one text in the calling program's words.
namespace vorlane {

namespace fs = std::filesystem;

// The installed-state file in an update folder, read and rewritten under the
// state lock, always through a new file renamed over the old one. An
// unreadable file is set aside as "<file>.broken" by the application (whose
// next check rebuilds the state from the folders); the installer reports it.
class InstalledStateFile {
public:
    InstalledStateFile(fs::path update_dir, ResourceTexts texts);

    const fs::path& path() const { return m_path; }

    // The recorded packages; a missing file is an empty list.
    Result<std::vector<InstalledResource>> read() const;
    // The package's entry, or none.
    Result<std::optional<InstalledResource>> entry(const std::string& name) const;
    // Drops the entries of `name` and appends {name, version}.
    Result<void> record(const std::string& name, const std::string& version) const;
    // Marks the package's entry "installing" (last in the list).
    Result<void> mark_installing(const std::string& name, const PendingInstall& pending) const;
    // Drops the package's entry.
    Result<void> forget(const std::string& name) const;

private:
    Result<void> change(const std::function<void(std::vector<InstalledResource>&)>& change) const;

    fs::path m_path;
    ResourceTexts m_texts;
};

// GETs the manifest (at most 8 MiB) and its signature (the address +
// ".minisig", at most 64 KiB); the manifest is parsed only once the signature
// holds with the update public key.
Result<ResourceManifest> fetch_signed_resource_manifest(const std::string& address, ResourceTexts texts);

// How a package download ended.
struct PackageDownload {
    // The package file's SHA-256, when its bytes were hashed on their way to
    // disk (a kept prefix is read once first); none when it must be read.
    std::optional<std::string> digest;
    // The partial file already held the whole package (or the server said so
    // with 416): nothing was fetched and what it holds is unchecked.
    bool from_complete_part = false;
    // The server ignored the range: the partial file was started again.
    bool restarted = false;
};

// Called after every chunk written: the bytes of the package in its partial
// file, and the package's size (1 for a size of 0).
using DownloadProgress = std::function<void(uint64_t downloaded, uint64_t total)>;

// Fetches the rest of `part` (resumed with a range from its length), then
// renames it to `package`. A server that ignores the range restarts the file
// instead of being appended to; on a failure the partial file stays for the
// next attempt.
Result<PackageDownload> download_package_file(const ResourceItem& item, const fs::path& part, const fs::path& package,
    ResourceTexts texts, const DownloadProgress& progress);

// A package file in the download cache whose SHA-256 is the manifest's.
struct VerifiedPackage {
    fs::path file;
    // A download was needed and the server ignored its range request.
    bool restarted = false;
};

// The package of `item` in the download cache `cache`: "NAME-VERSION.zip"
// when it is there with the item's digest, else the rest of
// "NAME-VERSION.zip.part" downloaded (download_package_file) and checked. A
// package file that does not match is deleted. With `refetch_stale_part`, a
// partial file that already held the whole package, but other bytes, is
// fetched once more from its start before the mismatch counts.
Result<VerifiedPackage> fetch_verified_package(const ResourceItem& item, const fs::path& cache, ResourceTexts texts,
    const DownloadProgress& progress, bool refetch_stale_part);

// Where one program installs packages.
struct ResourcePlaces {
    fs::path update_dir; // <app data>/update: the state file, its lock, the install locks
    fs::path root;       // the resource folder
    ResourceTexts texts = ResourceTexts::Application;

    InstalledStateFile state() const { return { update_dir, texts }; }
};

// Unpacks the package into the (empty, existing) staging folder.
using UnpackPackage = std::function<Result<void>(const fs::path& staging)>;

// Installs `version` of package `name` into resource_target_dir(root, name)
// as described above, and records it. The staged tree is the staging folder,
// or its only entry when that is a folder named like the package.
Result<void> install_package_tree(const ResourcePlaces& places, const std::string& name, const std::string& version, const UnpackPackage& unpack);

// Finishes or rolls back the installs that killed processes left half done: a
// swap whose new tree is complete is recorded, any other is undone and the old
// folder and state entry come back. Looks without creating anything when there
// is nothing to do; skips packages whose install runs in another process.
// Never fails: what cannot be repaired now is noted and tried again by the
// package's next install.
void recover_interrupted_installs(const ResourcePlaces& places);

// Replaces the rename that moves the new tree into place, to reach the copy
// fallback in tests; null restores rename(2).
void set_resource_rename_for_testing(int (*rename)(const char* from, const char* to));

}
