/*
 * Builds and runs a setup package whose archive is found from the end of the package's own file.
 * attach_payload appends the archive and a 24-byte end record (8 length bytes, 16 mark bytes) to
 * the stub, and find_payload reads that record back, so both must agree on its layout. run_setup
 * hands the running executable to install_payload, which unpacks the archive into a staging folder
 * and renames the entries into place. The menu entry is written last, once the program's files are
 * in the folder.
 */
#include "setup_payload.h"

#include <base/files.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <platform/folders.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorlane::setup {

namespace {

// Shared by the writer and the reader of the end record; changing it makes packages built earlier
// unreadable.
constexpr size_t length_size = 8;

std::string error_text(const std::error_code& error) { return os_error_text(error.value()); }

// Appends at the stream's current position, so the order of the calls fixes the layout of the
// package.
Result<void> copy_into(std::ofstream& out, const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error(fmt::format("cannot read {}: {}", file.string(), os_error_text(errno)));
    // Inserting a stream buffer that yields no characters sets the fail bit, so an empty stub or
    // archive is reported as a copy error.
    out << in.rdbuf();
    if (!out)
        return Error(fmt::format("cannot copy {}", file.string()));
    return {};
}

// Two 32-bit draws padded to eight digits each give 16 hex digits.
std::string random_suffix()
{
    std::random_device device;
    return fmt::format("{:08x}{:08x}", device(), device());
}

// Folder and file entries below `root`, folders before what they hold.
std::vector<fs::path> entries_below(const fs::path& root, std::error_code& error)
{
    std::vector<fs::path> entries;
    // Stops at the first error and returns what was gathered so far, so the caller must check
    // `error` before using the list. Links to folders are listed but not entered.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path().lexically_relative(root));
    return entries;
}

// A string value of a menu entry: its backslashes doubled.
std::string string_value(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// One argument of a menu entry's Exec key: quoted with the Exec rules, then
// written as a string value.
std::string exec_argument(const std::string& text)
{
    // The two escaping layers must run in this order, because a reader undoes the string value
    // first. `a$b` becomes `"a\$b"` and then `"a\\$b"`; one backslash ends up as four.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A single percent sign would start a field code in an Exec key; doubled, it stands for
        // itself.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return string_value(quoted + '"');
}

}

Result<void> attach_payload(const fs::path& stub, const fs::path& archive, const fs::path& output)
{
    std::error_code error;
    auto length = fs::file_size(archive, error);
    if (error)
        return Error(fmt::format("cannot read {}: {}", archive.string(), error_text(error)));
    // Written next to the output, so the final rename stays within one folder and a failed build
    // leaves an existing output as it was.
    auto partial = fs::path(output.string() + ".part");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out)
            return Error(fmt::format("cannot write {}: {}", partial.string(), os_error_text(errno)));
        TRY(copy_into(out, stub));
        TRY(copy_into(out, archive));
        char bytes[length_size];
        // Lowest byte first, whatever the machine's byte order: a length of 300 (0x12C) is stored
        // as 2C 01 followed by six zero bytes.
        for (size_t index = 0; index < length_size; ++index)
            bytes[index] = static_cast<char>((length >> (8 * index)) & 0xFF);
        out.write(bytes, sizeof bytes);
        out << payload_mark;
        // Stream errors stick, so this one check also covers the length and the mark written
        // above. The block then closes the file before it is renamed.
        if (!out.flush())
            return Error(fmt::format("cannot write {}", partial.string()));
    }
    fs::permissions(partial, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec, error);
    fs::rename(partial, output, error);
    if (error)
        return Error(fmt::format("cannot write {}: {}", output.string(), error_text(error)));
    return {};
}

Result<archive::ArchiveRange> find_payload(const fs::path& package)
{
    std::ifstream in(package, std::ios::binary);
    std::error_code error;
    auto size = fs::file_size(package, error);
    auto end_size = length_size + payload_mark.size();
    // The size test comes before the subtraction below, which would wrap around for a file shorter
    // than the end record.
    if (!in || error || size < end_size)
        return Error("安装包已损坏：找不到程序文件");
    std::string end(end_size, '\0');
    in.seekg(static_cast<std::streamoff>(size - end_size));
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    if (!in || end.substr(length_size) != payload_mark)
        return Error("安装包已损坏：找不到程序文件");
    uint64_t length = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bytes of the length.
    for (size_t index = 0; index < length_size; ++index)
        length |= uint64_t(static_cast<unsigned char>(end[index])) << (8 * index);
    // Guarantees that the offset below cannot wrap. With a 1000-byte stub and a 300-byte archive
    // the file has 1324 bytes, and the archive starts at 1324 - 24 - 300 = 1000.
    if (length > size - end_size)
        return Error("安装包已损坏：程序文件不完整");
    return archive::ArchiveRange { size - end_size - length, length };
}

Result<void> install_payload(const fs::path& package, const fs::path& folder)
{
    auto range = TRY(find_payload(package));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error(fmt::format("无法创建安装目录 {}: {}", folder.string(), error_text(error)));

    // Unpacked beside the folder's files first: nothing in place changes until
    // the whole tree is there.
    auto staging = folder / (".setup-" + random_suffix());
    auto unpacked = archive::extract_zip(package, staging, archive::ExtractMessages::Installer, range);
    // Reuses `error`, so a message that needs the earlier error must be made before this is
    // called.
    auto discard = [&] { fs::remove_all(staging, error); };
    if (unpacked.is_error()) {
        discard();
        return unpacked.release_error();
    }
    auto entries = entries_below(staging, error);
    if (error) {
        discard();
        return Error(fmt::format("读取安装文件失败 {}: {}", staging.string(), error_text(error)));
    }
    // Relies on folders coming before their contents: the target folder has to exist when a file
    // is renamed into it.
    for (auto& relative : entries) {
        auto source = staging / relative;
        auto target = folder / relative;
        // The status of the link itself is asked for, so a link to a folder is moved by the rename
        // below like a file.
        if (fs::is_directory(fs::symlink_status(source, error))) {
            // An existing folder is kept with whatever else it holds; something else under that
            // name is removed to make room. The results of remove and create are not looked at,
            // since the second is_directory check decides.
            if (!fs::is_directory(target, error)) {
                fs::remove(target, error);
                fs::create_directory(target, error);
            }
            if (!fs::is_directory(target, error)) {
                discard();
                return Error(fmt::format("无法创建目录 {}", target.string()));
            }
            continue;
        }
        // rename() replaces the old file whole, also a program that is running.
        fs::rename(source, target, error);
        if (error) {
            auto reason = error_text(error);
            discard();
            return Error(fmt::format("无法写入 {}: {}", target.string(), reason));
        }
    }
    // By now the staging folder holds only the emptied folder tree, as the files were moved out.
    discard();
    return {};
}

fs::path menu_entry_path() { return platform::data_home() / "applications" / "vorlaneai.desktop"; }

Result<std::string> menu_entry(const fs::path& folder)
{
    auto text = folder.string();
    // A line feed in the path would end the Exec or Icon line and start a new key. The bytes are
    // taken as unsigned so that UTF-8 bytes from 0x80 up do not count as negative and fall below
    // 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return Error("安装目录含有控制字符，无法加入菜单: " + text);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.5\n"
           "Name=沃岚AI\n"
           "GenericName=AI 视频创作\n"
           "Comment=沃岚AI-智能视频创作平台\n"
           "Exec="
        + exec_argument((folder / "vorlaneai").string())
        + "\n"
          "Icon="
        + string_value((folder / "resources" / "icons" / "vorlaneai.png").string())
        + "\n"
          "Terminal=false\n"
          "Categories=AudioVideo;Video;\n"
          "StartupNotify=true\n";
}

int run_setup(int argc, char** argv)
{
    // "/S" (there is no other way to run it) and "/D=<folder>" as the last argument.
    bool silent = false;
    bool understood = true;
    std::optional<std::string> folder;
    // `/S /D=/opt/app` gives the folder `/opt/app`. A `/D=` that is not last, or an unknown
    // argument, leads to the usage text and exit code 2; failures of the work itself give 1.
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (argument == "/S")
            silent = true;
        else if (argument.starts_with("/D=") && index == argc - 1)
            folder = std::string(argument.substr(3));
        else
            understood = false;
    }
    if (!understood || !silent || !folder || folder->empty()) {
        std::fprintf(stderr, "用法: app-setup /S /D=<安装目录>\n");
        return 2;
    }
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "安装失败: %s\n", message.c_str());
        return 1;
    };
    auto package = platform::executable_path();
    if (!package)
        return fail("无法定位安装包");
    std::error_code error;
    // The menu entry outlives this process and its working folder, so a relative folder is made
    // absolute first.
    auto target = fs::absolute(*folder, error);
    if (error)
        return fail(error_text(error));
    if (auto installed = install_payload(*package, target); installed.is_error())
        return fail(installed.error().message);
    auto entry = menu_entry(target);
    if (entry.is_error())
        return fail(entry.error().message);
    auto path = menu_entry_path();
    fs::create_directories(path.parent_path(), error);
    // A folder error counts even if the write went through, and it is the one named in the
    // message.
    if (auto written = write_file_atomically(path, entry.value()); error || written.is_error())
        return fail("无法加入菜单 " + path.string() + ": " + (error ? error_text(error) : written.error().message));
    return 0;
}

}
