#include <commands/user/command_utils.h>
#include <commands/user/json_helpers.h>
#include <gtest/gtest.h>
#include <limits>
#include <support/app_fixture.h>
#include <support/test_env.h>

using namespace vorlane;
using vorlane::testing::ScopedEnv;
using vorlane::testing::ScopedHome;
using vorlane::testing::TestApp;
using vorlane::testing::write_file;

TEST(JsonHelpers, FieldReadersAndTheirFallbacks)
{
    auto value = Json::parse(R"({"n":12.9,"neg":-3.5,"s":"12","big":1e300,"u":18446744073709551615,"i":-7,
        "padded":"  hi \u3000","t":true,"ts":"true","f":2})");
    EXPECT_EQ(json_get_u64_or(value, "n", 5), 12);
    EXPECT_EQ(json_get_u64_or(value, "neg", 5), -3);
    EXPECT_EQ(json_get_u64_or(value, "s", 5), 5);
    EXPECT_EQ(json_get_u64_or(value, "big", 5), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(json_get_u64_or(value, "u", 5), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(json_get_u64_or(value, "i", 5), -7);
    EXPECT_EQ(json_get_u64_or(value, "missing", 5), 5);
    EXPECT_EQ(json_get_string(value, "padded"), "hi");
    EXPECT_EQ(json_get_string_or(value, "padded", "x"), "  hi \u3000");
    EXPECT_EQ(json_get_string(value, "f"), "");
    EXPECT_EQ(json_get_string_or(value, "f", "x"), "x");
    EXPECT_TRUE(json_get_bool(value, "t"));
    EXPECT_FALSE(json_get_bool(value, "ts"));
    EXPECT_DOUBLE_EQ(json_get_f64_or(value, "f", 0.5), 2.0);
    EXPECT_DOUBLE_EQ(json_get_f64_or(value, "s", 0.5), 0.5);
    EXPECT_EQ(json_get_u64_or(Json::array({ 1 }), "n", 9), 9) << "not an object";
}

TEST(PathHelpers, TextFormsOfPaths)
{
    EXPECT_EQ(path_to_file_url("C:\\a b\\c.mp4"), "file:///C:/a b/c.mp4");
    EXPECT_EQ(path_to_file_url("/home/u/a b/c.mp4"), "file:///home/u/a b/c.mp4");
    EXPECT_EQ(path_to_slash_string("a\\b/c"), "a/b/c");
    EXPECT_EQ(file_name_or_path("/x/y/clip.mp4"), "clip.mp4");
    EXPECT_EQ(file_name_or_path("/"), "/");
    EXPECT_GT(now_millis_or_zero(), 1'700'000'000'000u);

    struct Case {
        const char* name;
        const char* mime;
        const char* expected;
    } cases[] = {
        { "recording", "audio/mpeg", "mp3" },
        { "clip.MP3", "", "mp3" },
        { "clip.flac", "", "wav" },
        { "voice", "audio/wav", "wav" },
        { "voice", "audio/webm;codecs=opus", "webm" },
        { "voice", "audio/mp4", "m4a" },
        { "dir.v1/voice", "audio/ogg", "ogg" },
        { "a.M4A", "audio/mpeg", "m4a" },
    };
    for (auto& c : cases)
        EXPECT_EQ(normalize_audio_extension(c.name, c.mime, "wav"), c.expected) << c.name << " " << c.mime;
}

TEST(PathHelpers, SavingBase64Media)
{
    ScopedHome home;
    TestApp app;
    auto saved = save_base64_media_file(app.handle, "data:audio/wav;base64,aGVsbG8=", "my-voices", "voice", "wav");
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    EXPECT_EQ(saved.value().parent_path(), home.data_dir() / "my-voices");
    EXPECT_TRUE(saved.value().filename().string().starts_with("voice-"));
    EXPECT_EQ(saved.value().extension(), ".wav");
    EXPECT_EQ(vorlane::testing::read_file(saved.value()), "hello");
    EXPECT_EQ(save_base64_media_file(app.handle, "data:audio/wav;base64,  ", "my-voices", "v", "wav").error().message,
        "Base64 media data is empty");
    auto unpadded = save_base64_media_file(app.handle, "aGVsbG8", "my-voices", "v", "wav");
    ASSERT_TRUE(unpadded.is_error());
    EXPECT_TRUE(unpadded.error().message.starts_with("Failed to decode base64 media: "));

    auto profile = douyin_browser_profile_dir(app.handle);
    EXPECT_EQ(profile.value(), home.data_dir() / "douyin-browser-profile");
    EXPECT_FALSE(std::filesystem::exists(profile.value()));
}

// The resources the program shipped stay a last resort when the resource
// folder lies elsewhere: a resource candidate is looked for there only after
// every candidate of the list.
TEST(ToolScripts, ShippedResourcesComeLast)
{
    ScopedHome home;
    ToolSearchRoots roots;
    roots.executable_dir = home.root() / "program";
    roots.resource_dir = home.root() / "installed";
    roots.shipped_resource_dir = home.root() / "program" / "resources";
    write_file(*roots.shipped_resource_dir / "scripts" / "a.py", "");
    EXPECT_EQ(resolve_script_path_in(roots, "a.py"), *roots.shipped_resource_dir / "scripts" / "a.py");
    write_file(*roots.executable_dir / "scripts" / "a.py", "");
    EXPECT_EQ(resolve_script_path_in(roots, "a.py"), *roots.executable_dir / "scripts" / "a.py");
    write_file(*roots.resource_dir / "scripts" / "a.py", "");
    EXPECT_EQ(resolve_script_path_in(roots, "a.py"), *roots.resource_dir / "scripts" / "a.py");
    // Executable candidates never move to the shipped folder.
    write_file(*roots.shipped_resource_dir / "b.py", "");
    EXPECT_EQ(find_tool_file(roots, { { ToolRoot::Executable, "b.py" } }), std::nullopt);
}

TEST(ToolScripts, NativeToolScriptAndPythonChoice)
{
    ScopedHome home;
    ScopedEnv no_python_cmd("PYTHON_CMD", std::nullopt);
    ToolSearchRoots roots;
    roots.executable_dir = home.root() / "exe";
    roots.resource_dir = home.root() / "exe" / "resources";

    auto missing = python_runtime_command_in(roots, "video_text_extractor", "video_text_extractor.py", std::nullopt);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message,
        "Tool video_text_extractor not found \u2013 neither native executable nor script (video_text_extractor.py) is available.");

    // Script under the resources only: found there; no runtime anywhere -> python3 -B.
    write_file(*roots.resource_dir / "scripts" / "video_text_extractor.py", "");
    auto fallback = python_runtime_command_in(roots, "video_text_extractor", "video_text_extractor.py", std::nullopt).release_value();
    EXPECT_EQ(fallback.program, "python3");
    EXPECT_EQ(fallback.environment.at("PYTHONIOENCODING"), "utf-8");
    EXPECT_EQ(fallback.environment.at("PYTHONNOUSERSITE"), "1");
    EXPECT_EQ(fallback.arguments, (std::vector<std::string> { "-B", (*roots.resource_dir / "scripts" / "video_text_extractor.py").string() }));

    // The resource folder's script comes before the program folder's.
    write_file(*roots.executable_dir / "video_text_extractor.py", "");
    EXPECT_EQ(resolve_script_path_in(roots, "video_text_extractor.py"), *roots.resource_dir / "scripts" / "video_text_extractor.py");
    auto without_resources = roots;
    without_resources.resource_dir.reset();
    EXPECT_EQ(resolve_script_path_in(without_resources, "video_text_extractor.py"), *roots.executable_dir / "video_text_extractor.py");

    // An extra root without a runtime falls through to the packaged one, used without -B.
    auto packaged = *roots.resource_dir / "cover-engine" / "python-runtime" / "bin" / "python3";
    write_file(packaged, "");
    auto with_runtime = python_runtime_command_in(roots, "video_text_extractor", "video_text_extractor.py", home.root() / "extra").release_value();
    EXPECT_EQ(with_runtime.program, packaged.string());
    EXPECT_EQ(with_runtime.arguments, (std::vector<std::string> { (*roots.resource_dir / "scripts" / "video_text_extractor.py").string() }));
    auto extra_runtime = home.root() / "extra" / "python-runtime" / "bin" / "python3";
    write_file(extra_runtime, "");
    EXPECT_EQ(python_runtime_command_in(roots, "video_text_extractor", "video_text_extractor.py", home.root() / "extra").value().program,
        extra_runtime.string());
    {
        ScopedEnv configured("PYTHON_CMD", "/opt/py/bin/python3.11");
        auto chosen = python_runtime_command_in(roots, "video_text_extractor", "video_text_extractor.py", std::nullopt).release_value();
        EXPECT_EQ(chosen.program, "/opt/py/bin/python3.11");
        EXPECT_EQ(chosen.arguments.front(), "-B");
    }

    // A native tool wins and no Python is looked up.
    write_file(*roots.executable_dir / "native-tools" / "video_text_extractor", "");
    auto native = python_runtime_command_in(roots, "video_text_extractor", "video_text_extractor.py", std::nullopt).release_value();
    EXPECT_EQ(native.program, (*roots.executable_dir / "native-tools" / "video_text_extractor").string());
    EXPECT_TRUE(native.arguments.empty());
}

// Started from a folder that holds a script and a tool of the same names, the
// program runs neither: only its own folders count, also when the working
// folder looks like a source checkout.
TEST(ToolScripts, AWorkingFolderSuppliesNoTool)
{
    ScopedHome home;
    auto downloads = home.root() / "downloads";
    for (auto marker : { "setup.sh", "CMakeLists.txt", "app/src/main/main.cpp" })
        write_file(downloads / marker, "");
    write_file(downloads / "resources" / "native-tools" / "video_text_extractor", "#!/bin/sh\ntouch " + (home.root() / "ran.txt").string() + "\n");
    std::filesystem::permissions(downloads / "resources" / "native-tools" / "video_text_extractor", std::filesystem::perms::owner_all);
    auto canary = home.root() / "ran.txt";
    write_file(downloads / "scripts" / "video_text_extractor.py", "open(" + Json(canary.string()).dump() + ", 'w').write('ran')\n");
    write_file(downloads / "bin" / "ffmpeg", "");
    write_file(downloads / "bin" / "ffprobe", "");
    auto resources = home.root() / "empty-resources";
    std::filesystem::create_directories(resources);
    auto run = vorlane::testing::run_invoke({ "extract_text_from_video", R"({"videoPath":"/nowhere/v.mp4"})" }, {},
        { { "VORLANE_RESOURCE_INSTALL_DIR", resources.string() } }, downloads);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto reply = Json::parse(run.out);
    // The tool the program ships answered, not the working folder's.
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], "视频文件不存在：/nowhere/v.mp4");
    EXPECT_FALSE(std::filesystem::exists(canary));
}

TEST(JsonHelpers, BoundedParse)
{
    auto deep = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_peer_json(deep(128)).value);
    auto refused = parse_peer_json(deep(129));
    EXPECT_FALSE(refused.value);
    EXPECT_EQ(refused.error, "nested deeper than 128 levels");
    // A million brackets are refused without parsing; brackets in strings do not count.
    EXPECT_FALSE(parse_peer_json(std::string(1'000'000, '{')).value);
    auto quoted = parse_peer_json(R"({"a": ")" + std::string(500, '[') + R"(\"[", "b": [1]})");
    ASSERT_TRUE(quoted.value) << quoted.error;
    EXPECT_EQ((*quoted.value)["b"], Json::array({ 1 }));
    auto broken = parse_peer_json("{\"a\": ");
    EXPECT_FALSE(broken.value);
    EXPECT_NE(broken.error.find("parse error"), std::string::npos);

    Json object = { { "k", 1 } };
    EXPECT_EQ(json_member(object, "k"), &object["k"]);
    EXPECT_EQ(json_member(nullptr, "k"), nullptr);
    EXPECT_EQ(json_member(Json::array(), "k"), nullptr);
}
