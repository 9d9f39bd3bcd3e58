#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>
#include <regex>

using namespace vorlane;
using namespace vorlane::testing;

TEST(CustomVoices, RecordsFromStoredRows)
{
    ScopedHome home;
    create_library(home);
    // The checks below index the reply by position and rely on the order v1 to v4, which is also
    // the order of falling updatedAt.
    run_sql(library_db_path(home),
        "INSERT INTO custom_voices (id, name, referenceText, supportedLanguages, audioPath, audioUrl, updatedAt) VALUES "
        "('v1', 'One', NULL, NULL, 'file:///p1.wav', NULL, 6),"
        "('v2', 'Two', '', '粤语', 'file:///p2.wav', '', 5),"
        "('v3', 'Three', '   ', '[\"普通话\",\"粤语\"]', NULL, NULL, 4),"
        "('v4', 'Four', ' hello ', '\"粤语\"', NULL, 'https://x/a.wav', 3);");
    auto voices = reply("list_custom_voices_local", Json::object());
    ASSERT_EQ(voices.size(), 4u);
    // The first row is compared as a whole to pin the defaults of columns that are NULL or not
    // set. Its audioUrl is NULL, for example, so audioUrl and preview both fall back to the audio
    // path.
    EXPECT_EQ(voices[0], Json::parse(R"({"id":"v1","rawId":"v1","title":"One","name":"One","desc":"本地音色","aliyunVoiceId":"",
        "isSystem":false,"category":"我的音色","supportedLanguages":["普通话"],"audioUrl":"file:///p1.wav","preview":"file:///p1.wav",
        "filePath":"file:///p1.wav","originalFileName":"","mimeType":"","fileSize":0,"durationSeconds":0.0,"referenceText":"",
        "targetModel":"cosyvoice-v3-flash","sourceType":"upload","inputDeviceKind":"","inputDeviceId":"","inputDeviceLabel":"",
        "status":"ready","createdAt":0,"updatedAt":6})"));
    // A reference text that is NULL, empty or blank adds nothing to desc, while " hello " is
    // appended with its blanks, hence the two spaces after the bar. Languages that are NULL or not
    // valid JSON, like v2's bare word, give the default list; valid JSON is passed on as it is,
    // even v4's single string. Only a NULL audioUrl falls back to the path, so v2's empty one
    // stays empty.
    struct Case {
        const char* key;
        Json expected[4];
    } cases[] = {
        { "desc", { "本地音色", "本地音色", "本地音色", "本地音色 |  hello " } },
        { "supportedLanguages", { Json::array({ "普通话" }), Json::array({ "普通话" }), Json::array({ "普通话", "粤语" }), "粤语" } },
        { "audioUrl", { "file:///p1.wav", "", "", "https://x/a.wav" } },
        { "filePath", { "file:///p1.wav", "file:///p2.wav", "", "" } },
    };
    for (auto& c : cases) {
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(voices[i][c.key], c.expected[i]) << c.key << " of " << voices[i]["id"];
    }
}

TEST(CustomVoices, SaveWritesAudioAndUpsertsTheRow)
{
    ScopedHome home;
    auto voices_dir = home.data_dir() / "my-voices";
    // The name is checked before the audio, and a name of blanks counts as missing.
    EXPECT_EQ(failure("save_custom_voice_local", { { "input", { { "name", "  " } } } }), "请填写音色名称");
    EXPECT_EQ(failure("save_custom_voice_local", { { "input", { { "name", "New" } } } }), "请上传或录制一段音频");

    auto created = reply("save_custom_voice_local", { { "input", { { "name", "Mine" }, { "audioBase64", "UklGRg==" }, { "fileName", "rec.webm" }, { "referenceText", "你好" } } } });
    // A new id is "voice-" and a random UUID of version 4; the fixed 4 and the [89ab] are that
    // format's version and variant digits.
    EXPECT_TRUE(std::regex_match(created["id"].get<std::string>(), std::regex("voice-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << created["id"];
    EXPECT_EQ(created["supportedLanguages"], Json::array({ "普通话" }));
    EXPECT_EQ(created["desc"], "本地音色 | 你好");
    // The size is that of the decoded audio, 4 bytes, and not of the 8 Base64 characters.
    EXPECT_EQ(created["fileSize"], 4);
    auto first_audio = created["filePath"].get<std::string>();
    // The file's name begins with the voice's id and a dash, and takes its ending from the given
    // fileName.
    EXPECT_EQ(first_audio.rfind(file_url(voices_dir) + "/" + created["id"].get<std::string>() + "-", 0), 0u) << first_audio;
    EXPECT_TRUE(first_audio.ends_with(".webm"));

    // The same id again without audio: one row, first audio and createdAt, new name and updatedAt.
    auto id = created["id"].get<std::string>();
    auto renamed = reply("save_custom_voice_local", { { "input", { { "id", id }, { "name", " Renamed " }, { "supportedLanguages", { "粤语" } } } } });
    // Blanks matter only for the check that a name is present; the name itself is stored
    // untrimmed.
    EXPECT_EQ(renamed["name"], " Renamed ");
    EXPECT_EQ(renamed["filePath"], first_audio);
    EXPECT_EQ(renamed["createdAt"], created["createdAt"]);
    // Both saves can fall on the same clock tick, so equal times are allowed.
    EXPECT_GE(renamed["updatedAt"].get<int64_t>(), created["updatedAt"].get<int64_t>());
    EXPECT_EQ(renamed["supportedLanguages"], Json::array({ "粤语" }));
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT count(*), supportedLanguages FROM custom_voices"), "1|[\"粤语\"]\n");

    // New audio replaces the old file, which lies in the voices folder.
    auto replaced = reply("save_custom_voice_local", { { "input", { { "id", id }, { "name", "R" }, { "audioBase64", "SUQz" }, { "mimeType", "audio/mpeg" } } } });
    // No fileName is given this time, so the ending follows from the MIME type: audio/mpeg gives
    // .mp3.
    EXPECT_TRUE(replaced["filePath"].get<std::string>().ends_with(".mp3"));
    EXPECT_FALSE(fs::exists(first_audio.substr(7)));

    // An id that looks like a path only names a file inside the voices folder.
    auto hostile = reply("save_custom_voice_local", { { "input", { { "id", "../../../outside" }, { "name", "H" }, { "audioBase64", "SUQz" } } } });
    // The id is stored and returned unchanged. Only the file name made from it differs, so that
    // the file's parent is exactly the voices folder.
    EXPECT_EQ(hostile["id"], "../../../outside");
    auto hostile_path = fs::path(hostile["filePath"].get<std::string>().substr(7));
    EXPECT_EQ(hostile_path.parent_path(), voices_dir);
    EXPECT_TRUE(fs::exists(hostile_path));
}

TEST(CustomVoices, DeleteAndRename)
{
    ScopedHome home;
    create_library(home);
    auto voices_dir = home.data_dir() / "my-voices";
    auto inside = voices_dir / "a.wav";
    auto outside = home.root() / "keep.wav";
    write_file(inside, "a");
    write_file(outside, "b");
    // The id custom_b really begins with the prefix that the commands strip, which makes it the
    // test for stripping too much.
    run_sql(library_db_path(home),
        "INSERT INTO custom_voices (id, name, audioPath) VALUES "
        "('a', 'A', '" + file_url(inside) + "'), ('custom_b', 'B', '" + file_url(outside) + "'), ('c', 'C', NULL), ('d', 'D', NULL), ('e', 'E', NULL);");
    // The order counts, as later calls depend on earlier ones: the second delete of c fails
    // because the first removed the row. A batch is more lenient than a single delete and skips
    // blank or unknown ids, so custom_d, nope and an empty id together give 1 deleted.
    auto outcomes = call_all({
        { "delete_custom_voice_local", { { "id", "custom_a" } } },
        { "delete_custom_voice_local", { { "id", "custom_custom_b" } } },
        { "delete_custom_voice_local", { { "id", "c" } } },
        { "delete_custom_voice_local", { { "id", "c" } } },
        { "delete_custom_voices_local", { { "ids", { "", "  " } } } },
        { "delete_custom_voices_local", { { "ids", { "custom_d", "nope", "" } } } },
        { "update_custom_voice_name_local", { { "id", "custom_e" }, { "name", "  New name  " } } },
        { "update_custom_voice_name_local", { { "id", "e" }, { "name", "   " } } },
        { "update_custom_voice_name_local", { { "id", "zz" }, { "name", "x" } } },
    });
    EXPECT_EQ(outcomes[0].value, Json({ { "success", true } }));
    EXPECT_FALSE(fs::exists(inside));
    // One "custom_" is dropped; the stored file outside the voices folder stays.
    EXPECT_EQ(outcomes[1].value, Json({ { "success", true } }));
    EXPECT_TRUE(fs::exists(outside));
    // A voice without audio can be deleted.
    EXPECT_EQ(outcomes[2].value, Json({ { "success", true } })) << outcomes[2].error;
    EXPECT_EQ(outcomes[3].error, "音色不存在");
    EXPECT_EQ(outcomes[4].value, Json({ { "success", true }, { "deleted", 0 } }));
    EXPECT_EQ(outcomes[5].value, Json({ { "success", true }, { "deleted", 1 } }));
    // Unlike a save, a rename trims the name.
    EXPECT_EQ(outcomes[6].value["name"], "New name");
    EXPECT_EQ(outcomes[6].value["success"], true);
    EXPECT_EQ(outcomes[7].error, "音色名称不能为空");
    EXPECT_EQ(outcomes[8].error, "音色不存在");
    // Only e is left, with the time that the successful rename reported, so the two failed renames
    // changed nothing.
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT id, name, updatedAt FROM custom_voices"),
        "e|New name|" + std::to_string(outcomes[6].value["updatedAt"].get<int64_t>()) + "\n");
}

TEST(CustomAvatars, RecordsAndDeletion)
{
    ScopedHome home;
    create_library(home);
    auto avatars_dir = home.data_dir() / "my-avatars";
    auto video = avatars_dir / "a.mp4";
    auto outside = home.root() / "elsewhere.mp4";
    write_file(video, "v");
    write_file(outside, "v");
    // The rows cover a file in the avatars folder, a remote address only, nothing at all, and a
    // plain path outside the folder that is not a file URL.
    run_sql(library_db_path(home),
        "INSERT INTO custom_avatars (id, name, videoPath, videoUrl, posterPath, durationSeconds, ossUrl, updatedAt) VALUES "
        "('a', 'A', '" + file_url(video) + "', 'https://x/a.mp4', '/p.jpg', 7.96, 'https://oss/a', 5),"
        "('b', 'B', NULL, 'https://x/b.mp4', NULL, 0, NULL, 4),"
        "('c', 'C', '', NULL, NULL, -2, NULL, 3),"
        "('d', 'D', '" + outside.string() + "', NULL, NULL, NULL, NULL, 2);");
    auto avatars = reply("list_custom_avatars_local", Json::object());
    ASSERT_EQ(avatars.size(), 4u);
    // The duration is shown with one decimal, so 7.96 becomes 8.0, and is left out when it is
    // zero, negative or NULL. A stored path wins over a remote address, as in a; b has no path and
    // shows its address. preview and poster take the poster if there is one and otherwise the same
    // video as videoUrl.
    struct Case {
        const char* key;
        Json expected[4];
    } cases[] = {
        { "desc", { "本地形象 | 8.0秒", "本地形象", "本地形象", "本地形象" } },
        { "videoUrl", { file_url(video), "https://x/b.mp4", "", outside.string() } },
        { "preview", { "/p.jpg", "https://x/b.mp4", "", outside.string() } },
        { "poster", { "/p.jpg", "https://x/b.mp4", "", outside.string() } },
        { "videoPath", { file_url(video), "", "", outside.string() } },
        { "avatarOssUrl", { "https://oss/a", "", "", "" } },
        { "category", { "我的形象", "我的形象", "我的形象", "我的形象" } },
        { "isSystem", { false, false, false, false } },
    };
    for (auto& c : cases) {
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(avatars[i][c.key], c.expected[i]) << c.key << " of " << avatars[i]["id"];
    }

    // The prefix custom_ is stripped here too, so the second call asks for the row that the first
    // has just deleted. Deleting d removes its row but leaves the file, which lies outside the
    // avatars folder.
    auto outcomes = call_all({
        { "delete_custom_avatar_local", { { "id", "custom_a" } } },
        { "delete_custom_avatar_local", { { "id", "a" } } },
        { "delete_custom_avatar_local", { { "id", "d" } } },
    });
    EXPECT_EQ(outcomes[0].value, Json({ { "success", true } }));
    EXPECT_FALSE(fs::exists(video));
    EXPECT_EQ(outcomes[1].error, "形象不存在");
    EXPECT_EQ(outcomes[2].value, Json({ { "success", true } }));
    EXPECT_TRUE(fs::exists(outside));
}

TEST(ImportedAudio, ImportListAndDelete)
{
    ScopedHome home;
    auto song = home.root() / "music" / "song.MP3";
    auto doubled = home.root() / "music" / "a.mp3.mp3";
    write_file(song, "ID3song");
    write_file(doubled, "ID3a");
    auto missing = (home.root() / "none.mp3").string();
    // The reply has one entry for each path, in the order given. A missing file yields a failed
    // entry and does not stop the others.
    auto results = reply("import_audio_to_local", { { "filePaths", { missing, song.string(), song.string(), doubled.string() } } });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], Json({ { "success", false }, { "path", missing }, { "error", "文件不存在" } }));
    EXPECT_EQ(results[1]["title"], "song");
    // The type is built from the ending as it is written, so .MP3 keeps its capitals.
    EXPECT_EQ(results[1]["mimeType"], "audio/MP3");
    EXPECT_EQ(results[1]["audioType"], "import");
    EXPECT_EQ(results[1]["fileSize"], 7);
    EXPECT_EQ(results[1]["modelConfig"], Json::object());
    auto first = results[1]["filePath"].get<std::string>();
    auto second = results[2]["filePath"].get<std::string>();
    // The optional second number leaves room for names that would otherwise be the same.
    EXPECT_TRUE(std::regex_match(first, std::regex(".*/local-bgm/import-[0-9]+(-[0-9]+)?\\.MP3"))) << first;
    // The same file twice, possibly in one millisecond: two copies.
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(first.substr(7)) && fs::exists(second.substr(7)));
    // Both endings are removed from the title, not just the last one.
    EXPECT_EQ(results[3]["title"], "a");

    auto db = library_db_path(home);
    // This row of another audio type shares the table with the imports. The list must leave it out
    // and the delete must not touch it.
    run_sql(db, "INSERT INTO generated_audios (id, filePath, fileUrl, audioType) VALUES (100, 'f', 'u', 'SoundTts')");
    auto imported = reply("list_imported_audio_local", Json::object());
    EXPECT_EQ(imported.size(), 3u);
    // Of these ids only the first two are imports, so 2 rows are deleted. The third import and row
    // 100 remain, which is the count of 2 checked below.
    auto ids = Json::array({ results[1]["id"], results[2]["id"], 100, 0 });
    EXPECT_EQ(reply("delete_imported_audio_local", { { "ids", ids } }), Json({ { "success", true }, { "deleted", 2 } }));
    EXPECT_EQ(reply("delete_imported_audio_local", { { "ids", { -1 } } }), Json({ { "success", true }, { "deleted", 0 } }));
    EXPECT_EQ(run_sql(db, "SELECT count(*) FROM generated_audios"), "2\n");
    // The copies stay in the folder.
    EXPECT_TRUE(fs::exists(first.substr(7)));
}

// New audio is written under a name of its own, the row committed, and only
// then is the old file removed: a save whose row cannot be written keeps the
// old row and its file, and leaves no new file behind.
TEST(CustomVoices, AFailedUpsertKeepsTheOldRowAndItsAudio)
{
    ScopedHome home;
    auto voices_dir = home.data_dir() / "my-voices";
    auto created = reply("save_custom_voice_local", { { "input", { { "id", "v1" }, { "name", "Mine" }, { "audioBase64", "UklGRg==" }, { "fileName", "a.wav" } } } });
    auto first_audio = created["filePath"].get<std::string>();
    // The trigger lets SQLite refuse any update of a voice, so it has to come after the first
    // save. Its text appears in the error that the command returns.
    run_sql(library_db_path(home), "CREATE TRIGGER refuse_voices BEFORE UPDATE ON custom_voices BEGIN SELECT RAISE(ABORT, 'row refused'); END;");

    EXPECT_EQ(failure("save_custom_voice_local", { { "input", { { "id", "v1" }, { "name", "New" }, { "audioBase64", "SUQz" }, { "mimeType", "audio/mpeg" } } } }),
        "Failed to save custom voice: row refused");
    // The contents are compared, since a file of the same name with the new audio would also
    // exist.
    EXPECT_EQ(read_file(first_audio.substr(7)), "RIFF");
    auto voices = reply("list_custom_voices_local", Json::object());
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0]["name"], "Mine");
    EXPECT_EQ(voices[0]["filePath"], first_audio);
    // The test cannot know what name the new audio was given, so it counts the files: more than
    // one would mean that the failed save left its own behind.
    size_t files = 0;
    for (auto& entry : fs::directory_iterator(voices_dir))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}
