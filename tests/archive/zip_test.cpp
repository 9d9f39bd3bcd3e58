/*
 * Checks reading and extracting zip archives: compression methods, entry names, links in the
 * destination, execute bits and error messages. Archives come from two sources: seven_zip runs the
 * 7-Zip program on files under a src folder, while build_zip builds bytes directly, with the
 * names, methods, modes or checksums a case needs. Each test writes its archives under a
 * ScopedHome, extracts them, then compares the files on disk or the error text. Tests using
 * seven_zip must fill src first.
 */
#include <archive/extract.h>
#include <archive/zip_reader.h>
#include <functional>
#include <gtest/gtest.h>
#include <platform/process.h>
#include <random>
#include <support/test_env.h>
#include <support/zip_writer.h>
#include <sys/stat.h>

namespace vorlane::testing {

namespace {

// Text with long repeats (distances beyond 32 KiB exercise the 64 KiB window
// of deflate64) followed by incompressible bytes.
std::string sample_payload()
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string block;
    for (int i = 0; i < 40 * 1024; ++i)
        block.push_back(char('a' + random() % 26));
    std::string payload;
    // Each copy repeats text from 40960 bytes back, past the 32768 bytes deflate can reach but
    // within the 65536 of deflate64. Five copies plus the noise make 307200 bytes.
    for (int i = 0; i < 5; ++i)
        payload += block;
    for (int i = 0; i < 100 * 1024; ++i)
        payload.push_back(char(random()));
    return payload;
}

// Writes `files` into a folder and packs them with 7-Zip using `method`.
fs::path seven_zip(const fs::path& work, const std::string& method, const std::vector<std::string>& extra = {})
{
    auto program = platform::find_program("7zz");
    if (!program)
        program = platform::find_program("7z");
    EXPECT_TRUE(program) << "7-Zip (7zz) is needed to write the fixtures";
    // The archive is named after the method, so different methods can share one work folder. A
    // second call with the same method would update the existing archive, as the "a" command adds
    // to it.
    fs::path zip = work / (method + ".zip");
    std::string command = program->string() + " a -tzip -mm=" + method + " -bd -bso0 -bsp0";
    for (auto& option : extra)
        command += " " + option;
    command += " '" + zip.string() + "' payload.bin dir > /dev/null";
    // Changing into src first makes the entry names relative, "payload.bin" and "dir/...",
    // whatever the work folder is. Both must exist there before the call.
    EXPECT_EQ(std::system(("cd '" + (work / "src").string() + "' && " + command).c_str()), 0) << command;
    return zip;
}

}

TEST(ZipReader, EveryMethodExtractsWithItsContent)
{
    ScopedHome home;
    fs::path work = home.root() / "zips";
    std::string payload = sample_payload();
    write_file(work / "src" / "payload.bin", payload);
    write_file(work / "src" / "dir" / "small.txt", "small");

    // Pairs the name 7-Zip takes for a method with the number the zip directory should then hold.
    // Checking the number shows that the archive really uses the method under test.
    struct Case {
        std::string method;
        uint16_t expected_code;
    } cases[] = {
        { "Copy", 0 }, { "Deflate", 8 }, { "Deflate64", 9 }, { "BZip2", 12 }, { "LZMA", 14 }, { "XZ", 95 },
    };
    std::vector<std::pair<std::string, fs::path>> archives;
    for (auto& c : cases)
        archives.emplace_back(c.method, seven_zip(work, c.method));
    // The two built archives go after the ones from 7-Zip, because the loop below matches
    // archives[i] with cases[i] by index and skips the method check past the end of cases.
    fs::path zstd_zip = work / "Zstd.zip";
    write_file(zstd_zip, build_zip({ { "payload.bin", payload, 93 }, { "dir/small.txt", "small", 93 } }));
    archives.emplace_back("Zstd", zstd_zip);
    fs::path zip64 = work / "Zip64.zip";
    // This archive is far below the sizes that call for zip64, so the option is what brings that
    // format into the test.
    write_file(zip64, build_zip({ { "payload.bin", payload, 8 }, { "dir/small.txt", "small" } }, { .zip64 = true }));
    archives.emplace_back("Zip64", zip64);

    for (size_t i = 0; i < archives.size(); ++i) {
        auto& [method, zip] = archives[i];
        SCOPED_TRACE(method);
        if (i < std::size(cases)) {
            auto opened = archive::ZipArchive::open(zip);
            ASSERT_TRUE(opened.has_value());
            ASSERT_TRUE(opened.value()->read_directory().has_value());
            // Without this flag, a directory lacking payload.bin would pass the loop with nothing
            // compared.
            bool found = false;
            for (auto& entry : opened.value()->entries())
                if (entry.name == "payload.bin") {
                    found = true;
                    EXPECT_EQ(entry.method, cases[i].expected_code);
                }
            EXPECT_TRUE(found);
        }
        fs::path out = work / ("out-" + method);
        // Extraction gets the path, not the reader opened above, and has to create the output
        // folder itself.
        auto result = archive::extract_resource_zip(zip, out);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(read_file(out / "payload.bin"), payload);
        EXPECT_EQ(read_file(out / "dir" / "small.txt"), "small");
    }
}

TEST(ZipReader, UnsafeNamesAreSkippedAndFoldersMade)
{
    ScopedHome home;
    fs::path work = home.root() / "names";
    fs::path zip = work / "names.zip";
    // Names that leave the destination are dropped, but unusual ones that stay inside are
    // resolved. Backslashes separate folders, so "a\\b\\c.txt" lands in a/b/c.txt, and
    // "keep/../kept.txt" becomes kept.txt while the folder keep is still made. The explicit length
    // 8 keeps the zero byte inside the name; a plain literal would end at "nul".
    write_file(zip, build_zip({
                            { "../evil.txt", "x" },
                            { "a/../../x.txt", "x" },
                            { "/abs.txt", "x" },
                            { "C:/x.txt", "x" },
                            { "\\\\host\\share\\x.txt", "x" },
                            { std::string("nul\0.txt", 8), "x" },
                            { "./a/b.txt", "ab" },
                            { "a\\b\\c.txt", "abc" },
                            { "empty/", "" },
                            { "keep/../kept.txt", "kept" },
                            { "twice.txt", "first" },
                            { "twice.txt", "second" },
                            // These name the folder itself, or a folder: skipped.
                            { ".", "x" },
                            { "./", "" },
                            { "a/..", "x" },
                            { "a/b/..", "x" },
                            { "a/.", "x" },
                        }));
    // The destination sits one level below dest, so an entry climbing one step, as "../evil.txt"
    // does, would show up in the listing of dest.
    fs::path out = work / "dest" / "stage";
    fs::create_directories(out);
    auto result = archive::extract_zip(zip, out, archive::ExtractMessages::Application);
    // Skipped names do not make the extraction fail.
    ASSERT_TRUE(result.has_value()) << result.error().message;

    std::vector<std::string> written;
    for (auto& item : fs::recursive_directory_iterator(work / "dest"))
        written.push_back(fs::relative(item.path(), work / "dest").string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(written.begin(), written.end());
    // The list is exact: any extra file from a skipped entry fails the test, as does a missing
    // folder.
    EXPECT_EQ(written, (std::vector<std::string> { "stage", "stage/a", "stage/a/b", "stage/a/b.txt", "stage/a/b/c.txt", "stage/empty", "stage/keep", "stage/kept.txt", "stage/twice.txt" }));
    EXPECT_EQ(read_file(out / "a" / "b.txt"), "ab");
    EXPECT_EQ(read_file(out / "a" / "b" / "c.txt"), "abc");
    // With a repeated name, the later entry overwrites the earlier one.
    EXPECT_EQ(read_file(out / "twice.txt"), "second");
    EXPECT_FALSE(fs::exists(work / "evil.txt"));
    EXPECT_FALSE(fs::exists(work / "dest" / "x.txt"));

    // An archive without entries succeeds and writes nothing.
    write_file(work / "empty.zip", build_zip({}));
    fs::create_directories(work / "none");
    EXPECT_TRUE(archive::extract_resource_zip(work / "empty.zip", work / "none").has_value());
    EXPECT_TRUE(fs::is_empty(work / "none"));
}

TEST(ZipReader, NeverWritesThroughALinkInTheDestination)
{
    ScopedHome home;
    fs::path work = home.root() / "links";
    fs::path outside = work / "outside";
    // The folder deep already exists behind the link, so the "folder entry" case would have
    // nothing left to create if the link were followed. It must be refused all the same.
    fs::create_directories(outside / "deep");
    write_file(outside / "victim.txt", "keep me");
    // The plant function puts a link into the destination before extraction, and failed_path is
    // the path below the destination that the error must name. For a file entry this is the link
    // itself: "a/b/evil.txt" with a link at a/b reports "a/b". The folder entry "a/deep/" reports
    // "a/deep", although the link is at a.
    struct Case {
        const char* name;
        std::string entry;
        std::function<void(const fs::path&)> plant;
        std::string failed_path;
    } cases[] = {
        { "first folder", "a/evil.txt", [&](const fs::path& out) { fs::create_directory_symlink(outside, out / "a"); }, "a" },
        { "deeper folder", "a/b/evil.txt", [&](const fs::path& out) { fs::create_directories(out / "a"); fs::create_directory_symlink(outside, out / "a" / "b"); }, "a/b" },
        { "folder entry", "a/deep/", [&](const fs::path& out) { fs::create_directory_symlink(outside, out / "a"); }, "a/deep" },
        { "the file itself", "victim.txt", [&](const fs::path& out) { fs::create_symlink(outside / "victim.txt", out / "victim.txt"); }, "victim.txt" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = work / (std::string("out-") + c.name);
        // The destination must exist before plant runs, since the links are created inside it.
        fs::create_directories(out);
        c.plant(out);
        fs::path zip = work / (std::string(c.name) + ".zip");
        // A name ending in a slash is a folder entry, so it gets no content.
        write_file(zip, build_zip({ { c.entry, c.entry.ends_with("/") ? "" : "evil" } }));
        auto result = archive::extract_zip(zip, out, archive::ExtractMessages::Application);
        // Unlike a name that climbs out, which is skipped, a link in the way stops the extraction
        // with an error.
        ASSERT_TRUE(result.is_error());
        EXPECT_NE(result.error().message.find((out / c.failed_path).string()), std::string::npos) << result.error().message;
        // Following the link would overwrite this file in the last case and drop evil.txt beside
        // it in the first two.
        EXPECT_EQ(read_file(outside / "victim.txt"), "keep me");
        EXPECT_FALSE(fs::exists(outside / "evil.txt"));
        EXPECT_FALSE(fs::exists(outside / "b"));
    }
}

TEST(ZipReader, ExecuteBitsOfToolsAreKept)
{
    ScopedHome home;
    fs::path work = home.root() / "modes";
    // The last field is the Unix mode. The entry "plain" gives none, which covers archives that
    // carry no mode for a file.
    write_file(work / "m.zip", build_zip({ { "bin/tool", "#!/bin/sh\n", 8, {}, 0, {}, 0755 }, { "bin/data.txt", "d", 0, {}, 0, {}, 0644 }, { "plain", "p" } }));
    ASSERT_TRUE(archive::extract_resource_zip(work / "m.zip", work / "out").has_value());
    struct stat info {};
    ASSERT_EQ(::stat((work / "out" / "bin" / "tool").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    ASSERT_EQ(::stat((work / "out" / "bin" / "data.txt").c_str(), &info), 0);
    EXPECT_FALSE(info.st_mode & S_IXUSR);
    ASSERT_EQ(::stat((work / "out" / "plain").c_str(), &info), 0);
    // A file without a recorded mode must not become executable.
    EXPECT_FALSE(info.st_mode & S_IXUSR);
}

TEST(ZipReader, RefusalsCarryTheirMessages)
{
    ScopedHome home;
    fs::path work = home.root() / "refuse";
    std::string payload;
    for (int i = 0; i < 2000; ++i)
        payload += "secret payload " + std::to_string(i) + "\n";
    write_file(work / "src" / "payload.bin", payload);
    // The folder stays empty; it is here because seven_zip always names dir on its command line.
    fs::create_directories(work / "src" / "dir");
    // Plain Deflate extracts well in the first test, so only the encryption can cause this
    // refusal.
    fs::path encrypted = seven_zip(work, "Deflate", { "-pPassword1", "-mem=ZipCrypto" });
    fs::path ppmd = seven_zip(work, "PPMd");
    // The last field replaces the checksum of bad.txt with a number its data does not match. The
    // entry good.txt comes first so that it is already extracted when the error occurs.
    write_file(work / "crc.zip", build_zip({ { "good.txt", "good" }, { "bad.txt", "payload", 8, {}, 0, 0x12345678 } }));
    write_file(work / "aes.zip", build_zip({ { "a.txt", "x", 99, std::string("x") } }));
    // Two raw bytes stand where the compressed form of 50000 characters belongs, so the deflate64
    // decoder runs out of input.
    write_file(work / "cut.zip", build_zip({ { "cut.bin", std::string(50000, 'z'), 9, std::string("\x04\x00", 2) } }));
    write_file(work / "junk.zip", "this is not an archive at all, just some words");

    // The messages field picks the wording: Installer gives Chinese texts and Application English
    // ones. The prefix must open the message, while expected_part may appear anywhere in it.
    struct Case {
        std::string name;
        fs::path zip;
        archive::ExtractMessages messages;
        std::string expected_prefix;
        std::string expected_part;
    } cases[] = {
        { "encrypted", encrypted, archive::ExtractMessages::Installer, "读取 zip 条目失败: ", "encrypted" },
        { "encrypted, application", encrypted, archive::ExtractMessages::Application, "Failed to read zip entry: ", "encrypted" },
        { "aes marker method", work / "aes.zip", archive::ExtractMessages::Installer, "读取 zip 条目失败: ", "method 99" },
        { "ppmd", ppmd, archive::ExtractMessages::Installer, "读取 zip 条目失败: ", "method 98" },
        { "checksum", work / "crc.zip", archive::ExtractMessages::Installer, "解压失败 " + (work / "out-checksum" / "bad.txt").string() + ": ", "checksum" },
        { "checksum, application", work / "crc.zip", archive::ExtractMessages::Application, "Failed to extract " + (work / "out-checksum, application" / "bad.txt").string() + ": ", "checksum" },
        { "cut deflate64", work / "cut.zip", archive::ExtractMessages::Installer, "解压失败 ", "deflate64" },
        { "not a zip", work / "junk.zip", archive::ExtractMessages::Installer, "读取 zip 失败: ", "central directory" },
        { "not a zip, application", work / "junk.zip", archive::ExtractMessages::Application, "Failed to read zip: ", "central directory" },
        { "missing", work / "missing.zip", archive::ExtractMessages::Installer, "打开 zip 失败 " + (work / "missing.zip").string() + ": ", "No such file or directory (os error 2)" },
        { "missing, application", work / "missing.zip", archive::ExtractMessages::Application, "Failed to open zip: ", "os error 2" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes part of the folder, and the checksum cases spell that folder out
        // in their expected prefix. Renaming one means changing its path as well.
        fs::path out = work / ("out-" + c.name);
        auto result = archive::extract_zip(c.zip, out, c.messages);
        ASSERT_TRUE(result.is_error());
        // Starting rfind at 0 lets it match only at the very beginning, so this tests the prefix
        // without scanning the message.
        EXPECT_EQ(result.error().message.rfind(c.expected_prefix, 0), 0u) << result.error().message;
        EXPECT_NE(result.error().message.find(c.expected_part), std::string::npos) << result.error().message;
    }
    // What came before the bad entry stays.
    EXPECT_EQ(read_file(work / "out-checksum" / "good.txt"), "good");
}

}
