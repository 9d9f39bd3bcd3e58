/*
 * Checks how a font id, a family name and the files on disk lead to one concrete font, and how
 * registered fonts take precedence. The registry tests drive the commands through `FontWorkspace`
 * in a child process, so what they register does not reach other tests. The `FontResolution` tests
 * call the resolver in this process, with the resource folder set through the environment. The
 * last of them changes the registry shared by the whole process and has to undo that before it
 * asserts.
 */
#include "font_fixtures.h"

#include <app/commands/command_harness.h>
#include <commands/one_sentence_native_text/color_util.h>
#include <commands/one_sentence_native_text/font_registry.h>
#include <commands/one_sentence_native_text/font_resolution.h>
#include <chrono>
#include <fcntl.h>
#include <platform/fonts.h>
#include <sys/stat.h>

namespace vorlane::testing {

using namespace native_text;

// Computes the expected hash independently of the registry. It covers the file's bytes and the
// canonical id together, so one file used under two ids gives two hashes.
static uint64_t font_hash(const fs::path& file, const std::string& canonical_id)
{
    return fnv1a64_pair(read_file(file), canonical_id);
}

TEST(FontRegistry, CanonicalFontIds)
{
    // Known names map to fixed ids, and both an empty id and 'default' lead to the default font.
    // Other names are merely trimmed, also of the ideographic space U+3000, and folded: 'ÉCOLE
    // Sans' keeps its inner space, so the hyphen in 'outfit-variable' comes from the known name
    // and not from a general rule.
    struct Case {
        const char* id;
        const char* canonical;
    } cases[] = {
        { "  Outfit Variable  ", "outfit-variable" },
        { "DEFAULT", "vezaza-sans-cn" },
        { "", "vezaza-sans-cn" },
        { "\u3000vorlane-sans-cn\u3000", "vezaza-sans-cn" },
        { "Roboto", "roboto-variable" },
        { "Roboto-Italic", "roboto-italic" },
        { "ÉCOLE Sans", "École sans" }, // only ASCII capitals fold
    };
    for (auto& c : cases)
        EXPECT_EQ(canonical_font_id(c.id), c.canonical) << c.id;
}

TEST(FontRegistry, RegistrationBoundIsThirtyTwoMebibytes)
{
    auto font = read_file(dejavu_sans);
    auto padded = std::make_shared<std::vector<uint8_t>>(font.begin(), font.end());
    // Fills a real font with zeros up to 32 × 1024 × 1024 = 33554432 bytes. The limit itself is
    // accepted and one byte more is refused, and the file must still parse with the padding behind
    // it.
    padded->resize(33554432);
    auto accepted = parse_native_font("bound-test", padded, "bound", "registered-font-bytes");
    ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
    EXPECT_EQ(accepted.value().byteLength, 33554432u);
    padded->push_back(0);
    auto refused = parse_native_font("Bound-Test", padded, "bound", "registered-font-bytes");
    ASSERT_TRUE(refused.is_error());
    // The message quotes the id as it was passed, capitals included, not its canonical form.
    EXPECT_EQ(refused.error().message, "Native font 'Bound-Test' exceeds the 32 MiB registration limit");
}

TEST(FontRegistry, RegistrationRepliesThroughTheCommands)
{
    FontWorkspace workspace;
    auto outside = workspace.home.root() / "outside" / "Fixture Sans.ttf";
    fs::create_directories(outside.parent_path());
    fs::copy_file(dejavu_sans, outside);
    auto bytes = read_file(dejavu_sans_bold);
    Json byte_array = Json::array();
    // The loop variable is unsigned so that bytes from 0x80 up are sent as 128 to 255; the command
    // refuses numbers outside the range of a byte.
    for (unsigned char byte : bytes)
        byte_array.push_back(byte);

    // All four calls go to one process, and their order matters: the second must replace the
    // first, and the inspection at the end must see the result.
    auto replies = workspace.invoke({
        call("register_one_sentence_native_font", { { "fontId", "  Outfit Variable " }, { "path", outside.string() } }),
        call("register_one_sentence_native_font_bytes", { { "fontId", "Outfit" }, { "bytes", byte_array } }),
        call("register_one_sentence_native_font", { { "fontId", "vezaza-sans-cn" }, { "path", outside.string() } }),
        call("inspect_one_sentence_native_font_registry"),
    });
    ASSERT_EQ(replies.size(), 4u);
    ASSERT_TRUE(replies[0]["ok"]) << replies[0];
    auto expected_entry = Json {
        { "byteLength", fs::file_size(outside) },
        { "canonicalFontId", "outfit-variable" },
        { "fileName", "Fixture Sans.ttf" },
        { "hash", font_hash(outside, "outfit-variable") },
        { "hashAlgorithm", "fnv1a64-font-bytes-plus-canonical-font-id" },
        { "path", outside.string() },
        { "source", "registered-font" },
    };
    // Comparing the dumped text checks the order of the keys as well as the values. `fontId` comes
    // back exactly as sent, spaces included, next to the canonical id.
    EXPECT_EQ(replies[0]["value"].dump(), (Json { { "canonicalFontId", "outfit-variable" }, { "entry", expected_entry },
                                               { "fontId", "  Outfit Variable " }, { "registered", true } })
                                              .dump());

    // The second registration of the same canonical id replaces the first.
    ASSERT_TRUE(replies[1]["ok"]) << replies[1];
    // A font given as bytes has no file, so its path is a made-up one built from the canonical id,
    // and the file name is that id.
    auto& by_bytes = replies[1]["value"];
    EXPECT_EQ(by_bytes["fontId"], "Outfit");
    EXPECT_EQ(by_bytes["entry"]["path"], "registered-bytes://outfit-variable");
    EXPECT_EQ(by_bytes["entry"]["fileName"], "outfit-variable");
    EXPECT_EQ(by_bytes["entry"]["source"], "registered-font-bytes");
    // The hash must be that of the bold face, which proves that the new bytes were stored and not
    // just the new labels.
    EXPECT_EQ(by_bytes["entry"]["hash"].get<uint64_t>(), font_hash(dejavu_sans_bold, "outfit-variable"));
    EXPECT_TRUE(by_bytes["entry"]["hash"].is_number_unsigned());

    // The same file under another id hashes apart.
    EXPECT_EQ(replies[2]["value"]["entry"]["hash"].get<uint64_t>(), font_hash(outside, "vezaza-sans-cn"));
    EXPECT_NE(replies[2]["value"]["entry"]["hash"], replies[0]["value"]["entry"]["hash"]);

    auto& inspect = replies[3]["value"];
    EXPECT_EQ(inspect["registeredCanonicalFontIds"], Json::parse(R"(["outfit-variable", "vezaza-sans-cn"])"));
    // Registered fonts serve their ids without any project file, and the candidate list is still built.
    auto& outfit = inspect["fonts"][5];
    EXPECT_EQ(outfit["primary"]["source"], "registered-font-bytes");
    EXPECT_EQ(outfit["fixedAsset"], true);
    EXPECT_EQ(outfit["candidateOrder"][0], (workspace.fonts() / "Outfit Variable.woff2").string());
    // Index 0 is the default id, now served by the outside file from the third call, although the
    // project's fonts folder is empty.
    EXPECT_EQ(inspect["fonts"][0]["primary"]["path"], outside.string());
}

TEST(FontRegistry, RegistrationFailures)
{
    FontWorkspace workspace;
    auto folder = workspace.home.root() / "a-folder";
    fs::create_directories(folder);
    // Opening a FIFO for reading waits until someone writes to it, so a plain read of this path
    // would hang the command.
    auto fifo = workspace.home.root() / "a-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto huge = workspace.home.root() / "huge.ttf";
    auto exact = workspace.home.root() / "exact.ttf";
    // A real font stretched to exactly the limit, so it must pass both the size check and the
    // parser.
    fs::copy_file(dejavu_sans, exact);
    fs::resize_file(exact, 33554432); // sparse: the size is checked before anything is read
    // This file has no font data at all, yet the expected error is about its size: the limit is
    // checked before parsing.
    write_file(huge, "");
    fs::resize_file(huge, 33554433);
    auto not_font = workspace.add_text("not-a-font.ttf", "this is not a font file at all");
    auto missing = workspace.home.root() / "missing.ttf";

    // Each row pairs a call with its exact error. Some rows show the order of the checks: a blank
    // id is reported even though the bytes that come with it are no font, and the number 300 fails
    // while the arguments are decoded, before the font code sees them. The ids in the messages
    // keep the case in which they were sent.
    struct Case {
        Json call;
        std::string failure; // empty: success
    } cases[] = {
        { call("register_one_sentence_native_font", { { "fontId", "   " }, { "path", exact.string() } }), "Native font id must not be empty" },
        { call("register_one_sentence_native_font_bytes", { { "fontId", "   " }, { "bytes", Json::array({ 1, 2 }) } }),
            "Native font id must not be empty" },
        { call("register_one_sentence_native_font", { { "fontId", "x" }, { "path", "fonts/relative.ttf" } }),
            "Native font registration requires an absolute filesystem path" },
        { call("register_one_sentence_native_font", { { "fontId", "x" }, { "path", missing.string() } }),
            "Unable to read native font '" + missing.string() + "': No such file or directory (os error 2)" },
        { call("register_one_sentence_native_font", { { "fontId", "x" }, { "path", folder.string() } }),
            "Unable to read native font '" + folder.string() + "': Is a directory (os error 21)" },
        { call("register_one_sentence_native_font", { { "fontId", "x" }, { "path", fifo.string() } }),
            "Unable to read native font '" + fifo.string() + "': not a regular file" },
        { call("register_one_sentence_native_font", { { "fontId", "Big" }, { "path", huge.string() } }),
            "Native font 'Big' exceeds the 32 MiB registration limit" },
        { call("register_one_sentence_native_font", { { "fontId", "exact" }, { "path", exact.string() } }), "" },
        { call("register_one_sentence_native_font_bytes", { { "fontId", "x" }, { "bytes", Json::array() } }), "Native font 'x' has no bytes" },
        { call("register_one_sentence_native_font", { { "fontId", "Broken" }, { "path", not_font.string() } }),
            "Failed to parse native font 'Broken': invalid stream operation" },
        { call("register_one_sentence_native_font_bytes", { { "fontId", "x" }, { "bytes", Json::array({ 1, 300 }) } }),
            "invalid args `bytes` for command `register_one_sentence_native_font_bytes`: invalid value: integer `300`, expected u8" },
        { call("inspect_one_sentence_native_font_registry"), "" },
    };
    std::vector<Json> calls;
    for (auto& c : cases)
        calls.push_back(c.call);
    auto started = std::chrono::steady_clock::now();
    // The whole table runs in one process, so the inspection in the last row sees what the calls
    // before it left in the registry.
    auto replies = workspace.invoke(calls);
    // The FIFO fails at once instead of waiting for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // The loop below pairs replies and cases by index, so a missing reply has to stop the test
    // here.
    ASSERT_EQ(replies.size(), std::size(cases));
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].call.dump());
        if (cases[index].failure.empty()) {
            EXPECT_TRUE(replies[index]["ok"]) << replies[index];
        } else {
            EXPECT_FALSE(replies[index]["ok"]);
            EXPECT_EQ(replies[index]["error"], cases[index].failure);
        }
    }
    // Failed registrations store nothing.
    EXPECT_EQ(replies.back()["value"]["registeredCanonicalFontIds"], Json::array({ "exact" }));
}

// The inspect reports of the standard probes with the project fonts present, absent and broken.
TEST(FontRegistry, InspectReportsFollowTheProjectFonts)
{
    // Looked up in this process and compared with the child's answer; both run on the same machine
    // and so see the same system fonts.
    auto system_yahei = platform::system_font_file("msyh.ttc").string();
    {
        FontWorkspace present;
        // '黑体.ttf' is one of the project file names tried for the default id, so a copy of DejaVu
        // under that name is enough to serve it.
        auto hei = present.add(dejavu_sans, "黑体.ttf");
        auto replies = present.invoke({ call("inspect_one_sentence_native_font_registry") });
        auto& report = replies.at(0)["value"];
        EXPECT_EQ(report["schema"], "vorlane-native-font-registry-inspect-v1");
        EXPECT_EQ(report["defaultCanonicalFontId"], "vezaza-sans-cn");
        EXPECT_EQ(report["hashAlgorithm"], "fnv1a64-font-bytes-plus-canonical-font-id");
        EXPECT_EQ(report["registeredCanonicalFontIds"], Json::array());
        std::vector<std::string> keys;
        for (auto it = report.begin(); it != report.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string> { "defaultCanonicalFontId", "fonts", "hashAlgorithm", "registeredCanonicalFontIds", "schema", "vezazaModel" }));
        ASSERT_EQ(report["fonts"].size(), 7u);
        // The first three probes are different spellings that share the default canonical id, so
        // they must agree on file, source and hash.
        for (int probe = 0; probe < 3; ++probe) {
            auto& font = report["fonts"][probe];
            SCOPED_TRACE(probe);
            EXPECT_EQ(font["canonicalFontId"], "vezaza-sans-cn");
            EXPECT_EQ(font["primary"]["path"], hei.string());
            EXPECT_EQ(font["primary"]["source"], "project-font");
            EXPECT_EQ(font["primary"]["hash"].get<uint64_t>(), font_hash(hei, "vezaza-sans-cn"));
            EXPECT_EQ(font["fixedAsset"], true);
            // The default id is itself the fallback of other ids, so it has none of its own.
            EXPECT_TRUE(font["fallback"].is_null());
        }
        EXPECT_EQ(report["fonts"][0]["fontId"], "vezaza-sans-cn");
        EXPECT_EQ(report["fonts"][2]["fontId"], "default");
        // Another id may use the same project file; its fallback is the default id's copy, hashed apart.
        auto& source_han = report["fonts"][3];
        EXPECT_EQ(source_han["primary"]["path"], hei.string());
        EXPECT_EQ(source_han["fallback"]["canonicalFontId"], "vezaza-sans-cn");
        // No Inter file: the system fonts serve it.
        auto& inter = report["fonts"][4];
        EXPECT_EQ(inter["primary"]["path"], system_yahei);
        EXPECT_EQ(inter["primary"]["source"], "system-font");
        EXPECT_EQ(inter["fixedAsset"], false);
    }
    {
        // No project font: the installed CJK face (the simplified-Chinese face
        // of the collection) draws the default id, and the log says so once.
        FontWorkspace absent;
        auto replies = absent.invoke({ call("inspect_one_sentence_native_font_registry") });
        // The expected face comes from the platform lookup and not from a fixed path, so the test
        // follows the fonts that are installed.
        auto installed = platform::default_cjk_face(false);
        for (int probe = 0; probe < 3; ++probe) {
            auto& font = replies.at(0)["value"]["fonts"][probe];
            SCOPED_TRACE(probe);
            EXPECT_FALSE(font.contains("error")) << font;
            EXPECT_EQ(font["primary"]["path"], installed.file.string());
            EXPECT_EQ(font["primary"]["source"], "system-font");
            EXPECT_EQ(font["primary"]["hash"].get<uint64_t>(), font_hash(installed.file, "vezaza-sans-cn"));
            // A face from the system still draws the text, but it is not a fixed asset, as it can
            // differ between machines.
            EXPECT_EQ(font["fixedAsset"], false);
            EXPECT_TRUE(font["fallback"].is_null());
        }
        auto line = "[native-text] no project font for 'vezaza-sans-cn' in " + absent.fonts().string()
            + "; drawing it with the installed face Noto Sans CJK SC (" + installed.file.string() + ")";
        auto first = absent.last_stderr.find(line);
        EXPECT_NE(first, std::string::npos) << absent.last_stderr;
        // The second search starts just after the first match. The line must not turn up again,
        // although three probes resolve the default id in this process.
        EXPECT_EQ(absent.last_stderr.find(line, first + 1), std::string::npos) << absent.last_stderr;
    }
    {
        FontWorkspace broken;
        // A project file that exists but cannot be parsed is reported as an error. The installed
        // face stands in just for a missing file, not for a broken one.
        auto hei = broken.add_text("黑体.ttf", "not a font");
        auto replies = broken.invoke({ call("inspect_one_sentence_native_font_registry") });
        auto& font = replies.at(0)["value"]["fonts"][0];
        auto record = "parse " + hei.string() + ": invalid stream operation";
        // The file stands three times in the candidate list (id, family, keyword).
        EXPECT_EQ(font["error"], "No usable project font found for native text; tried existing candidates: " + record + "; " + record + "; " + record);
    }
}

// Points the resolver of this process at a fresh, empty fonts folder for each test. `resources`
// takes its path from `workspace`, so `workspace` has to stay declared first.
class FontResolution : public ::testing::Test {
protected:
    FontWorkspace workspace;
    ScopedEnv resources { "VORLANE_RESOURCE_INSTALL_DIR", workspace.resources().string() };

    // Builds the style through the JSON parser, so the tests start from the same keys that a
    // layer's style has.
    static TextStyle style(const std::string& font_id, const std::string& family, int weight = 400)
    {
        return parse_text_style(Json { { "fontId", font_id }, { "fontFamily", family }, { "fontWeight", weight } });
    }
};

TEST_F(FontResolution, SystemFontsForOtherIds)
{
    auto light = resolve_native_font(style("my-font", "Microsoft YaHei"));
    EXPECT_EQ(light["primary"]["path"], platform::system_font_file("msyh.ttc").string());
    EXPECT_EQ(light["primary"]["source"], "system-font");
    EXPECT_EQ(light["fixedAsset"], false);
    // Without project fonts the default id's copy of the installed CJK face stands behind it.
    EXPECT_EQ(light["fallback"]["path"], platform::default_cjk_face(false).file.string());
    EXPECT_EQ(light["fallback"]["canonicalFontId"], "vezaza-sans-cn");

    auto heavy = font_file_candidates(style("my-font", "Microsoft YaHei", 700));
    // Project file names stand ahead of the system fonts in the list, so the first system path has
    // to be searched for.
    auto first_system = std::find_if(heavy.begin(), heavy.end(), [](auto& path) { return platform::is_system_font_path(path); });
    ASSERT_NE(first_system, heavy.end());
    // The weight of 700 selects the bold file of the family instead of the regular 'msyh.ttc'; the
    // resolved path below must then be the bold CJK collection.
    EXPECT_EQ(*first_system, platform::system_font_file("msyhbd.ttc"));
    EXPECT_EQ(resolve_native_font(style("my-font", "Microsoft YaHei", 700))["primary"]["path"], noto_sans_cjk_bold.string());
}

TEST_F(FontResolution, EveryPresetFontResolvesWithoutProjectFonts)
{
    // The fonts the studio text presets and the page's font list name: on an
    // install without the project fonts each still draws, with an installed face.
    struct Case {
        const char* id;
        const char* family;
        int weight;
    };
    // One row has an empty id, which falls back to the default one, so its family and weight have
    // to lead to a face.
    for (auto [id, family, weight] : { Case { "vezaza-sans-cn", "黑体", 950 }, Case { "bangers", "Bangers", 900 }, Case { "inter-variable", "Inter Variable", 700 },
             Case { "poppins", "Poppins", 800 }, Case { "outfit-variable", "Outfit Variable", 800 }, Case { "", "Source Han Sans SC", 900 },
             Case { "vorlane-source-han-sans", "思源黑体 Normal", 400 }, Case { "vorlane-serif-cn", "思源宋体", 400 }, Case { "vorlane-kai-cn", "霞鹜文楷-Light", 400 } }) {
        auto report = resolve_native_font(style(id, family, weight));
        EXPECT_FALSE(report.contains("error")) << id << " " << report.dump();
        // A report without an error is not enough: the path it names must exist, since the drawing
        // needs the file.
        auto path = report["primary"]["path"].get<std::string>();
        EXPECT_TRUE(fs::exists(path)) << id << " " << path;
    }
}

TEST_F(FontResolution, FamilyAsPathAndExtensions)
{
    // The file lies outside both the project folder and the system fonts, so it can be found only
    // if the family is taken as a path.
    auto outside = workspace.home.root() / "elsewhere" / "Plain.ttf";
    fs::create_directories(outside.parent_path());
    fs::copy_file(dejavu_sans, outside);
    auto report = resolve_native_font(style("my-font", outside.string()));
    EXPECT_EQ(report["primary"]["path"], outside.string());
    EXPECT_EQ(report["primary"]["source"], "explicit-path");

    // Extensions are matched with their case. '.TTF' is not recognised, so the plain name is
    // followed by variants such as 'MyFont.TTF.ttf' and 'MyFont.TTF.woff2'. With '.ttf' the name
    // is complete, and the next candidate is already a system font.
    auto upper = font_file_candidates(style("my-font", "MyFont.TTF"));
    auto project = workspace.fonts();
    EXPECT_EQ(upper[0], project / "MyFont.TTF");
    EXPECT_EQ(upper[1], project / "MyFont.TTF.ttf");
    EXPECT_EQ(upper[4], project / "MyFont.TTF.woff2");
    auto lower = font_file_candidates(style("my-font", "MyFont.ttf"));
    EXPECT_EQ(lower[0], project / "MyFont.ttf");
    EXPECT_TRUE(platform::is_system_font_path(lower[1])) << lower[1];
}

TEST_F(FontResolution, OneFileUnderTwoIdsLoadsTwice)
{
    // Both ids reach this one file through the same family name. The canonical id is part of the
    // hash, so the two loads stay distinct, and the fallback of the first id is the very font the
    // default id uses as its primary.
    workspace.add(dejavu_sans, "思源黑体 Normal.otf");
    auto source_han = resolve_native_font(style("vorlane-source-han-sans", "思源黑体 Normal"));
    auto default_id = resolve_native_font(style("vezaza-sans-cn", "思源黑体 Normal"));
    EXPECT_EQ(source_han["primary"]["path"], default_id["primary"]["path"]);
    EXPECT_NE(source_han["primary"]["hash"], default_id["primary"]["hash"]);
    EXPECT_EQ(source_han["fallback"]["hash"], default_id["primary"]["hash"]);
}

TEST_F(FontResolution, PoisonedRegistryLockIsReportedNotFatal)
{
    // The harness runs the commands in this process, which is needed here: a child process would
    // have its own registry and would not see the poisoned lock.
    CommandHarness harness;
    native_font_registry().poison_for_testing();
    auto report = resolve_native_font(style("vezaza-sans-cn", "黑体"));
    auto registration = harness.call("register_one_sentence_native_font", { { "fontId", "x" }, { "path", dejavu_sans.string() } });
    auto inspect = harness.call("inspect_one_sentence_native_font_registry", Json::object());
    // The lock is cleared before the first assertion. An ASSERT that fails leaves the function at
    // once, and a registry still poisoned would then spoil later tests.
    native_font_registry().clear_poison_for_testing();
    EXPECT_EQ(report["error"], "native text font registry lock poisoned");
    EXPECT_EQ(report["fixedAsset"], false);
    ASSERT_TRUE(registration.is_error());
    EXPECT_EQ(registration.error().message, "native text font registry lock poisoned");
    // The inspection still answers, with an empty list of registered ids, while resolving and
    // registering report the lock as an error.
    ASSERT_TRUE(inspect.has_value());
    EXPECT_EQ(inspect.value()["registeredCanonicalFontIds"], Json::array());
}

}
