/*
 * Drives generate_local_tts through the command harness while a small engine in the fixture
 * resources takes the place of the real one. Environment variables tell that engine where to
 * record its runs and which fault to act out. The cases compare three things: the command's reply,
 * the files left in the generated-audio folder, and the recorded arguments and texts of the runs.
 * The reference voice is a real sound file made before each case, because the command checks that
 * it exists.
 */
#include "../command_harness.h"
#include "speech_test_support.h"

#include <base/strings.h>
#include <chrono>
#include <commands/security.h>
#include <commands/tts/speech_toolbox.h>
#include <csignal>
#include <gtest/gtest.h>
#include <support/eventually.h>
#include <support/process_watch.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

const fs::path resources = fs::path(VORLANE_SOURCE_DIR) / "tests" / "fixtures" / "resources";

// Splits into three chunks at the limit of 80 characters that the fixture's config sets.
const std::string& long_script = three_chunk_script;

// generate_local_tts against the engine stand-in of the test resources.
struct LocalEngineTest : ::testing::Test {
    // Declared first because members are initialised in order and the paths below are built from
    // its home. The environment settings are also undone before it is destroyed.
    CommandHarness harness;
    ScopedEnv resource_dir { "VORLANE_RESOURCE_INSTALL_DIR", resources.string() };
    // Unset, so a Python command from the caller's environment cannot replace the default one.
    ScopedEnv python { "PYTHON_CMD", std::nullopt };
    fs::path run_log = harness.home.root() / "tts-runs.jsonl";
    ScopedEnv log_switch { "VORLANE_TEST_TTS_LOG", run_log.string() };
    fs::path voice = harness.home.root() / "voice.wav";

    void SetUp() override
    {
        platform::ProcessOptions options;
        // espeak-ng must be installed on the machine; if it fails, the case stops here instead of
        // failing later on a missing voice.
        options.program = "espeak-ng";
        options.arguments = { "-v", "cmn", "-w", voice.string(), "参考声音" };
        ASSERT_TRUE(platform::Subprocess::spawn(options).value().wait().success());
    }
    Json config(Json extra = Json::object()) const
    {
        Json value = { { "localVoicePath", voice.string() }, { "chunkMaxChars", 80 } };
        // Entries passed by a case replace the defaults, so an empty localVoicePath can take the
        // place of the valid one.
        value.update(extra);
        return value;
    }
    // extra_config is merged into the config object, while extra lands beside it at the top level,
    // where promptAudio, param and voiceConfig belong.
    Result<Json> speak(const std::string& text, Json extra_config = Json::object(), Json extra = Json::object())
    {
        Json args = { { "config", config(std::move(extra_config)) }, { "text", text } };
        args.update(extra);
        return harness.call("generate_local_tts", args);
    }
    // The log grows over the whole case, so a count of runs covers all earlier calls unless the
    // file is removed.
    std::vector<Json> runs() const { return read_json_lines(run_log); }
    std::vector<fs::path> audio_files() const { return files_in(harness.home.data_dir() / "generated-audio"); }
};

}

TEST_F(LocalEngineTest, SpeaksEveryChunkWithTheEngine)
{
    Json param = { { "postProcess", { { "preset", "gentle" } } } };
    auto reply = speak("1. " + long_script, Json::object(), { { "voiceConfig", { { "voice", "mine" } } }, { "param", param } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto& r = reply.value();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["format"], "wav");
    EXPECT_EQ(r["chunked"], true);
    EXPECT_EQ(r["chunkCount"], 3);
    EXPECT_EQ(r["chunkMaxChars"], 80);
    // The config names no model type, so the reply reports the default.
    EXPECT_EQ(r["modelConfig"], (Json { { "localModelType", "indextts" } }));
    EXPECT_EQ(r["voiceConfig"], (Json { { "voice", "mine" } }));
    EXPECT_EQ(r["param"], param);
    EXPECT_EQ(r["filePath"], r["fileUrl"]);
    auto output = local_path(r["filePath"]);
    EXPECT_TRUE(output.filename().string().starts_with("local-tts-"));
    EXPECT_EQ(r["audioBase64"], base64_encode(read_file(output)));
    EXPECT_EQ(r["base64"], r["audioBase64"]);

    auto& chunks = r["audioChunks"];
    ASSERT_EQ(chunks.size(), 3u);
    // Each chunk must start where the one before it ended. The running sum of durations is
    // compared with a tiny tolerance for rounding.
    double start = 0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(chunks[i]["start"].get<double>(), start, 1e-9);
        // Part numbers start at 1 and have three digits, so the first file ends in -part-001.wav.
        EXPECT_TRUE(local_path(chunks[i]["filePath"]).filename().string().ends_with(fmt::format("-part-{:03}.wav", i + 1)));
        EXPECT_GT(chunks[i]["fileSize"].get<uint64_t>(), 1000u);
        start += chunks[i]["duration"].get<double>();
    }
    // The output file and the three chunk files; no text file is left.
    EXPECT_EQ(audio_files().size(), 4u);
    for (auto& file : audio_files())
        EXPECT_EQ(file.extension(), ".wav") << file;
    EXPECT_NE(CommandHarness::all_logs().find("[Audio PostProcess] done, preset: Gentle"), std::string::npos);

    auto recorded = runs();
    ASSERT_EQ(recorded.size(), 3u);
    auto first_part = local_path(chunks[0]["filePath"]);
    // replace_extension adds the dot itself, so part-001.wav becomes part-001.text.tmp.
    auto text_file = fs::path(first_part).replace_extension("text.tmp");
    // The exact order matters to the cases below as well: they read the voice at index 3 and the
    // model folder at index 9.
    EXPECT_EQ(recorded[0]["argv"], (Json { "--text_file", text_file.string(), "--voice", voice.string(), "--output_path", first_part.string(), "--config",
                                       (resources / "checkpoints" / "config.yaml").string(), "--model_dir", (resources / "checkpoints").string(), "--force" }));
    EXPECT_EQ(recorded[0]["cwd"], resources.string());
    EXPECT_EQ(recorded[0]["env"]["PYTHONIOENCODING"], "utf-8");
    // The engine receives its text through the temporary file, so this shows that the chunk in the
    // reply is what was spoken.
    EXPECT_EQ(recorded[0]["text"], chunks[0]["text"]);
    EXPECT_EQ(recorded[2]["text"], chunks[2]["text"]);
}

TEST_F(LocalEngineTest, OneChunkOptionsAndEstimates)
{
    // An executable script that fails takes the place of ffprobe, which forces the estimate from
    // the text: 12 characters at 0.2 seconds give 2.4.
    auto failing = harness.home.root() / "ffprobe-failing";
    write_file(failing, "#!/bin/sh\necho 'probe refused' >&2\nexit 1\n");
    fs::permissions(failing, fs::perms::owner_all);
    harness.state.ffprobe_path = failing;
    // Twelve characters: 2.4 seconds when ffprobe cannot read the file.
    auto reply = speak("今天天气很好我们出去走走", { { "localDevice", " cuda:0 " }, { "localUseFp16", true }, { "localModelType", "IndexTTS" } },
        { { "promptAudio", "   " } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto& r = reply.value();
    EXPECT_EQ(r["chunked"], false);
    EXPECT_EQ(r["chunkCount"], 1);
    ASSERT_EQ(r["audioChunks"].size(), 1u);
    // A single chunk is the output file itself, so the folder holds one file and not two.
    EXPECT_EQ(r["audioChunks"][0]["filePath"], r["filePath"]);
    EXPECT_DOUBLE_EQ(r["audioChunks"][0]["duration"].get<double>(), 2.4);
    EXPECT_DOUBLE_EQ(r["duration"].get<double>(), 2.4);
    EXPECT_EQ(r["voiceConfig"], nullptr);
    EXPECT_EQ(audio_files().size(), 1u);
    auto argv = runs().at(0)["argv"];
    EXPECT_EQ(argv[3], voice.string()); // blank prompt audio: the configured voice
    // The optional flags come last. The device has lost the spaces around it.
    EXPECT_EQ(std::vector<Json>(argv.end() - 3, argv.end()), (std::vector<Json> { "--device", "cuda:0", "--fp16" }));
}

TEST_F(LocalEngineTest, PathsAndChecks)
{
    // A copy under another name, so the recorded argument shows which of the two voices was used.
    auto other_voice = harness.home.root() / "other.wav";
    fs::copy_file(voice, other_voice);
    // ../checkpoints that resolves nowhere is looked up under the resource folder.
    ASSERT_FALSE(speak("你好。", { { "localPath", "../checkpoints" } }, { { "promptAudio", other_voice.string() } }).is_error());
    auto argv = runs().at(0)["argv"];
    EXPECT_EQ(argv[3], other_voice.string());
    EXPECT_EQ(argv[9], (resources / "checkpoints").string());

    auto missing = harness.home.root() / "nowhere";
    // Several cases are wrong in two ways and so fix the order of the checks: blank text is
    // reported before an unsupported model type, and a missing model folder before a script that
    // is empty once its list marker is removed. A model type that is not a string falls back to
    // the default instead of being refused.
    struct Case {
        Json config;
        std::string text;
        std::string failure;
    } cases[] = {
        { { { "localModelType", "cosyvoice" }, { "localPath", missing.string() } }, "   ", "Please enter text for local TTS" },
        { { { "localModelType", "CosyVoice" } }, "你好", "Unsupported local TTS model type: cosyvoice" },
        { { { "localModelType", 3 }, { "localPath", missing.string() } }, "你好", "Local TTS model dir not found: " + missing.string() },
        { { { "localConfigPath", "missing.yaml" } }, "你好", "Local TTS config file not found: " + (resources / "missing.yaml").string() },
        { { { "localVoicePath", "" } }, "你好", "Local TTS requires a default reference audio, or an uploaded prompt audio for voice clone" },
        { { { "localVoicePath", missing.string() } }, "你好", "Local TTS requires a default reference audio, or an uploaded prompt audio for voice clone" },
        // Only a list marker: nothing is left to speak, after the path checks.
        { Json::object(), "3.", "Please enter text for local TTS" },
        { { { "localPath", missing.string() } }, "3.", "Local TTS model dir not found: " + missing.string() },
    };
    for (auto& c : cases) {
        auto failed = speak(c.text, c.config);
        ASSERT_TRUE(failed.is_error()) << c.config.dump();
        EXPECT_EQ(failed.error().message, c.failure) << c.config.dump();
    }

    // A resource folder with a model but no engine: the engine's command line
    // that ships with the program runs and says what to install.
    auto empty = harness.home.root() / "empty-resources";
    // An empty config file is enough, since the command checks only that it exists before it
    // starts the engine.
    write_file(empty / "checkpoints" / "config.yaml", "");
    ScopedEnv elsewhere("VORLANE_RESOURCE_INSTALL_DIR", empty.string());
    auto missing_engine = speak("你好").error().message;
    // Compared by its beginning, because the message goes on with the path of the resource folder.
    EXPECT_TRUE(missing_engine.starts_with("Local TTS chunk 1/1 failed: Local TTS failed: 本地语音引擎未安装：请在资源文件夹 ")) << missing_engine;
    EXPECT_NE(missing_engine.find("安装 IndexTTS 语音引擎"), std::string::npos) << missing_engine;
}

TEST_F(LocalEngineTest, EngineFailures)
{
    // The engine's own words must reach the user whether it fails with or without using standard
    // output. In the last case it ends normally but leaves no audio, which is a separate error.
    struct Case {
        const char* fault;
        std::string failure;
    } cases[] = {
        { "fail", "Local TTS chunk 1/1 failed: Local TTS failed: engine: CUDA out of memory while loading the model" },
        { "fail-stdout", "Local TTS chunk 1/1 failed: Local TTS failed: engine: model weights are missing" },
        { "no-output", "Local TTS chunk 1 finished but output file is missing: " },
    };
    for (auto& c : cases) {
        // Set inside the loop, so the fault is undone at the end of each round.
        ScopedEnv fault("VORLANE_TEST_TTS_FAULT", std::string(c.fault));
        auto failed = speak("你好。");
        ASSERT_TRUE(failed.is_error()) << c.fault;
        EXPECT_EQ(failed.error().message.substr(0, c.failure.size()), c.failure) << c.fault;
    }
    // The first failing chunk stops the run.
    fs::remove(run_log);
    ScopedEnv fault("VORLANE_TEST_TTS_FAULT", std::string("fail-on:一个好的开场"));
    auto failed = speak(long_script);
    EXPECT_EQ(failed.error().message, "Local TTS chunk 2/3 failed: Local TTS failed: engine: CUDA out of memory while loading the model");
    // One run for the first chunk and one for the failing second; the third is never started.
    EXPECT_EQ(runs().size(), 2u);
    for (auto& file : audio_files())
        EXPECT_NE(file.extension(), ".tmp") << file;

    // A PYTHON_CMD of blanks counts as unset; a set one runs the engine.
    auto wrapper = harness.home.root() / "python-wrapper";
    auto wrapper_log = harness.home.root() / "python-args";
    // The wrapper notes its arguments and then becomes python3 through exec, so the engine still
    // runs as usual behind it.
    write_file(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + wrapper_log.string() + "'\nexec python3 \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    // Lifts the fault that is still set above. Destruction runs in reverse order, so the earlier
    // values return correctly at the end.
    ScopedEnv healthy("VORLANE_TEST_TTS_FAULT", std::nullopt);
    {
        ScopedEnv blank("PYTHON_CMD", std::string("  "));
        ASSERT_FALSE(speak("你好。").is_error());
        // No log means that the wrapper was not run. It has to be checked before PYTHON_CMD names
        // the wrapper.
        EXPECT_FALSE(fs::exists(wrapper_log));
    }
    // The spaces around the path must be trimmed, or no such program would be found.
    ScopedEnv configured("PYTHON_CMD", " " + wrapper.string() + " ");
    ASSERT_FALSE(speak("你好。").is_error());
    auto arguments = split(read_file(wrapper_log), '\n');
    ASSERT_GE(arguments.size(), 3u);
    // With -B Python writes no bytecode files, so running the engine leaves none in the resource
    // folder.
    EXPECT_EQ(arguments[0], "-B");
    EXPECT_EQ(arguments[1], (resources / "indextts" / "cli.py").string());
    EXPECT_EQ(arguments[2], "--text_file");
}

TEST_F(LocalEngineTest, TimeOutStopsTheWholeRun)
{
    auto pids = harness.home.root() / "engine-pids";
    ScopedEnv fault("VORLANE_TEST_TTS_FAULT", std::string("hang"));
    ScopedEnv pid_file("VORLANE_TEST_TTS_PIDS", pids.string());
    auto started = std::chrono::steady_clock::now();
    // The message repeats the configured 0, but the run is still given at least one second, as the
    // lower bound below shows.
    auto failed = speak("你好。", { { "localTimeoutSeconds", 0 } });
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(failed.is_error());
    // The end of the message is the last thing the engine printed before it was stopped.
    EXPECT_EQ(failed.error().message, "Local TTS chunk 1/1 failed: Local TTS timed out after 0 seconds: loading model...");
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    auto lines = split(read_file(pids), '\n');
    // The engine writes one process id per line: its own and that of its child.
    ASSERT_GE(lines.size(), 2u);
    // The engine and the child it started are both gone.
    for (size_t i = 0; i < 2; ++i) {
        auto pid = static_cast<pid_t>(std::stol(lines[i]));
        // Polled, because a process that has been killed can remain visible for a moment.
        EXPECT_TRUE(vorlane::testing::eventually([&] { return !process_alive(pid); })) << pid;
    }
    // No text file outlives the run.
    for (auto& file : audio_files())
        EXPECT_NE(file.extension(), ".tmp") << file;
}
