/*
 * Tests the voice_clone command, which hands a text and a reference sound to a Python script and
 * builds its reply from what the script prints and from the output file. Most tests point the
 * resource folder at a test script that logs its arguments as JSON lines and whose behaviour is
 * steered by environment variables. The fixture holds the common variables for the length of a
 * test, and clone() is the shared way in. Parsing of the script's output is also tested alone,
 * without a harness.
 */
#include "command_harness.h"

#include <base/strings.h>
#include <commands/voice_clone.h>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

const fs::path resources = fs::path(VORLANE_SOURCE_DIR) / "tests" / "fixtures" / "resources";

// voice_clone against the clone-tool stand-in of the test resources.
struct VoiceCloneToolTest : ::testing::Test {
    // Members are set up in this order: the harness first, since the paths come from its home
    // folder, and run_log before the variable that passes it on.
    CommandHarness harness;
    ScopedEnv resource_dir { "VORLANE_RESOURCE_INSTALL_DIR", resources.string() };
    ScopedEnv python { "PYTHON_CMD", std::nullopt };
    fs::path run_log = harness.home.root() / "clone-runs.jsonl";
    ScopedEnv log_switch { "VORLANE_TEST_CLONE_LOG", run_log.string() };
    fs::path prompt = harness.home.root() / "reference.wav";
    fs::path output = harness.home.root() / "out" / "voice.wav";

    void SetUp() override { write_file(prompt, "RIFF reference"); }
    Result<Json> clone(const std::string& text, const fs::path& to)
    {
        return harness.call("voice_clone", { { "promptAudioPath", prompt.string() }, { "text", text }, { "outputPath", to.string() } });
    }
    Result<Json> clone(const std::string& text) { return clone(text, output); }
    std::vector<Json> runs() const { return read_json_lines(run_log); }
    // The command writes the text to a temporary file beside the output. With the error_code form,
    // a folder that is missing gives an empty list instead of an exception.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (auto& entry : fs::directory_iterator(output.parent_path(), error))
            if (entry.path().string().ends_with(".text.tmp"))
                names.push_back(entry.path().string());
        return names;
    }
};

}

TEST(VoiceCloneOutput, ReadingTheToolsObject)
{
    // A record needs a boolean success; file_size must not be negative and text must be a string.
    // One wrong field rejects the whole record. Missing fields become null and unknown ones, such
    // as extra, are dropped. Log text around the object is tolerated, but a second pair of braces
    // is not: {"success": true} and {more} gives nothing, although its first object alone would
    // parse.
    struct Case {
        const char* output;
        const char* result; // null when no record is read
    } cases[] = {
        { "log\n{\"success\": true, \"output_path\": \"/o.wav\", \"file_size\": 12}\nmore log\n",
            R"({"success": true, "output_path": "/o.wav", "file_size": 12, "text": null, "error": null})" },
        { "{\"success\": false, \"error\": \"短\", \"extra\": 1}", R"({"success": false, "output_path": null, "file_size": null, "text": null, "error": "短"})" },
        { "{\"output_path\": \"/o.wav\"}", nullptr },
        { "{\"success\": \"yes\"}", nullptr },
        { "{\"success\": true, \"file_size\": -1}", nullptr },
        { "{\"success\": true, \"text\": 5}", nullptr },
        { "{\"success\": true} and {more}", nullptr },
        { "progress } 100%\n{ no json", nullptr },
        { "no braces at all", nullptr },
    };
    for (auto& c : cases) {
        auto result = parse_voice_clone_output(c.output);
        if (!c.result) {
            EXPECT_FALSE(result) << c.output;
            continue;
        }
        ASSERT_TRUE(result) << c.output;
        EXPECT_EQ(result->to_json(), Json::parse(c.result));
        // Pins the order of the fields: with sorted keys, error would come first.
        EXPECT_EQ(result->to_json().begin().key(), "success");
    }
}

TEST_F(VoiceCloneToolTest, RunsTheToolAndRepliesItsRecord)
{
    auto reply = clone("大家好，这是克隆的声音。");
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    ASSERT_TRUE(fs::exists(output));
    // text is null because this is the script's own record; a record built by the command repeats
    // the text, as the next test shows.
    EXPECT_EQ(reply.value(), (Json { { "success", true }, { "output_path", output.string() }, { "file_size", fs::file_size(output) }, { "text", nullptr },
                                 { "error", nullptr } }));
    auto recorded = runs();
    ASSERT_EQ(recorded.size(), 1u);
    auto& argv = recorded[0]["argv"];
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(argv[0], "--prompt");
    EXPECT_EQ(argv[1], prompt.string());
    EXPECT_EQ(argv[2], "--text_file");
    auto text_file = argv[3].get<std::string>();
    // The part between the two fixed ends differs between runs, which keeps simultaneous clones to
    // one output apart.
    EXPECT_TRUE(text_file.starts_with(output.string() + ".") && text_file.ends_with(".text.tmp")) << text_file;
    EXPECT_EQ(argv[4], "--output");
    EXPECT_EQ(argv[5], output.string());
    EXPECT_EQ(recorded[0]["text"], "大家好，这是克隆的声音。");
    EXPECT_FALSE(fs::exists(text_file));
    auto logs = CommandHarness::all_logs();
    // The length counts bytes: twelve characters of three UTF-8 bytes each make 36.
    for (auto* line : { "🎤 开始声音克隆", "文本长度: 36", "📂 声音克隆脚本路径: ", "🚀 执行声音克隆脚本", "📤 脚本输出: loading voice model", "✅ 声音克隆成功" })
        EXPECT_NE(logs.find(line), std::string::npos) << line;
}

TEST_F(VoiceCloneToolTest, EveryOutputOfTheTool)
{
    // A record with success false is still a normal reply, not an error. When no record can be
    // read, the output file decides: if it exists, the command builds its own record from the text
    // and the file's size; if it does not, the call fails. A script that fails with a traceback is
    // reported with its error text.
    struct Case {
        const char* mode;
        bool fallback_record; // the command's own record from the output file
        std::string failure;
    } cases[] = {
        { "failure", false, "" },
        { "plain", true, "" },
        { "stray", true, "" },
        { "trailing", true, "" },
        { "traceback", false,
            "声音克隆失败: Traceback (most recent call last):\n  File \"voice_clone.py\", line 12, in <module>\nRuntimeError: 参考音频无法解码\n" },
        { "nothing", false, "声音克隆完成但未生成输出文件" },
    };
    for (auto& c : cases) {
        // Without this, a voice file from an earlier round would pass for the current one's and
        // hide the "nothing" case.
        fs::remove_all(output.parent_path());
        ScopedEnv mode("VORLANE_TEST_CLONE_OUTPUT", std::string(c.mode));
        auto reply = clone("你好");
        EXPECT_TRUE(leftovers().empty()) << c.mode;
        if (!c.failure.empty()) {
            ASSERT_TRUE(reply.is_error()) << c.mode;
            EXPECT_EQ(reply.error().message, c.failure);
            continue;
        }
        ASSERT_FALSE(reply.is_error()) << c.mode << ": " << reply.error().message;
        if (c.fallback_record)
            EXPECT_EQ(reply.value(), (Json { { "success", true }, { "output_path", output.string() }, { "file_size", fs::file_size(output) }, { "text", "你好" },
                                         { "error", nullptr } }))
                << c.mode;
        else
            EXPECT_EQ(reply.value(), (Json { { "success", false }, { "output_path", nullptr }, { "file_size", nullptr }, { "text", nullptr }, { "error", "参考音频太短" } }));
    }
    auto logs = CommandHarness::all_logs();
    EXPECT_NE(logs.find("⚠️ JSON解析失败: "), std::string::npos);
    EXPECT_NE(logs.find("✅ 输出文件存在，大小: "), std::string::npos);
    EXPECT_NE(logs.find("❌ 脚本执行失败: Traceback"), std::string::npos);
}

TEST_F(VoiceCloneToolTest, InputChecks)
{
    auto nested = harness.home.root() / "new" / "folder" / "voice.wav";
    // Text is checked before the output folder is made, so a refused call leaves nothing on disk.
    // U+3000, the ideographic space, counts as blank too.
    EXPECT_EQ(clone("   ", nested).error().message, "文本不能为空");
    EXPECT_FALSE(fs::exists(nested.parent_path()));
    EXPECT_EQ(clone("\u3000\n", nested).error().message, "文本不能为空");
    auto missing = harness.call("voice_clone", { { "promptAudioPath", (harness.home.root() / "missing.wav").string() }, { "text", "你好" }, { "outputPath", nested.string() } });
    EXPECT_EQ(missing.error().message, "参考音频不存在: missing.wav");
    // A folder that does not exist yet is made before the tool runs.
    ASSERT_FALSE(clone("你好", nested).is_error());
    EXPECT_TRUE(fs::exists(nested));
    // One run in all, so none of the three refused calls started the script.
    EXPECT_TRUE(runs().size() == 1u);
}

TEST_F(VoiceCloneToolTest, ScriptsRunOnlyFromTheResourceFolder)
{
    // A script in the working folder never runs, neither instead of nor without the resource folder's.
    auto work = harness.home.root() / "work";
    fs::create_directories(work / "scripts");
    auto marker = harness.home.root() / "working-folder-script-ran";
    // Leaves a marker file and exits with success, so a wrong pick shows up by the marker even
    // where the reply would not tell.
    auto rogue = "import sys\nopen('" + marker.string() + "', 'w').write('ran')\nsys.exit(0)\n";
    write_file(work / "scripts" / "voice_clone.py", rogue);
    write_file(work / "voice_clone.py", rogue);
    ScopedCurrentDir inside(work);
    ASSERT_FALSE(clone("你好").is_error());
    EXPECT_FALSE(fs::exists(marker));

    auto bare = harness.home.root() / "bare-resources";
    fs::create_directories(bare);
    {
        ScopedEnv elsewhere("VORLANE_RESOURCE_INSTALL_DIR", bare.string());
        // The script the program shipped runs, and names the engine it lacks.
        auto shipped = clone("你好").error().message;
        EXPECT_TRUE(shipped.starts_with("声音克隆失败: 本地声音克隆引擎未安装：请把 IndexTTS 语音引擎")) << shipped;
        EXPECT_NE(shipped.find(bare.string()), std::string::npos) << shipped;
        EXPECT_FALSE(fs::exists(marker));
        // The other names in the resource folder, in their order.
        fs::create_directories(bare / "resources" / "scripts");
        fs::copy_file(resources / "scripts" / "voice_clone.py", bare / "resources" / "scripts" / "voice_clone.py");
        // Both locations are searched, and a script directly in the folder wins over one under
        // resources/scripts: the second copy takes over from the first.
        EXPECT_EQ(find_voice_clone_script(), bare / "resources" / "scripts" / "voice_clone.py");
        fs::copy_file(resources / "scripts" / "voice_clone.py", bare / "voice_clone.py");
        EXPECT_EQ(find_voice_clone_script(), bare / "voice_clone.py");
        ASSERT_FALSE(clone("你好").is_error());
    }
    EXPECT_FALSE(fs::exists(marker));
}

// The script the program ships runs the engine of the resource folder through
// the engine's command line: its voice on success, nothing left on failure.
TEST_F(VoiceCloneToolTest, ShippedScriptRunsTheInstalledEngine)
{
    auto folder = harness.home.root() / "engine-resources";
    write_file(folder / "checkpoints" / "config.yaml", "");
    // Pairs options with their values by taking alternate arguments. The voice is written before
    // the check for 坏, so the failing run has already produced a file, which must be gone by the
    // end of the call.
    write_file(folder / "indextts" / "cli.py", R"(import sys
args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
open(args["--output_path"], "w").write("voice of " + open(args["--voice"]).read())
if "坏" in open(args["--text_file"], encoding="utf-8").read():
    sys.stderr.write("engine: out of memory\n")
    sys.exit(3)
)");
    ScopedEnv elsewhere("VORLANE_RESOURCE_INSTALL_DIR", folder.string());
    auto made = clone("你好");
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(read_file(output), "voice of RIFF reference");
    auto failed = clone("坏的");
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "声音克隆失败: engine: out of memory\n");
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(VoiceCloneToolTest, ConcurrentClonesToOneOutputKeepTheirTexts)
{
    // The delay makes the two runs overlap, so a shared text file would let one run read the
    // other's text.
    ScopedEnv delay("VORLANE_TEST_CLONE_DELAY", std::string("0.4"));
    Result<Json> first = Error("not run");
    Result<Json> second = Error("not run");
    std::thread a([&] { first = clone("第一段文本"); });
    std::thread b([&] { second = clone("第二段文本"); });
    a.join();
    b.join();
    ASSERT_FALSE(first.is_error()) << first.error().message;
    ASSERT_FALSE(second.is_error()) << second.error().message;
    auto recorded = runs();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_NE(recorded[0]["argv"][3], recorded[1]["argv"][3]);
    // A set, because the order in which the two runs log themselves is not fixed.
    std::set<std::string> texts = { recorded[0]["text"].get<std::string>(), recorded[1]["text"].get<std::string>() };
    EXPECT_EQ(texts, (std::set<std::string> { "第一段文本", "第二段文本" }));
    EXPECT_TRUE(leftovers().empty());
}
