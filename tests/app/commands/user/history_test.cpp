#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>
#include <regex>
#include <support/http_stand_in.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(GenerationHistory, RecordsTakeTheirDefaultsForNullColumns)
{
    ScopedHome home;
    create_library(home);
    auto db = library_db_path(home);
    // Row 1 writes NULL into columns the reader has to fill, and a result that does not parse,
    // which must come back as null instead of failing the list. Row 2 leaves most columns out and
    // carries valid JSON in modelConfig and result, so both must come back as parsed values, not
    // as strings.
    run_sql(db, "INSERT INTO generated_audios (id, filePath, fileUrl, audioType, speed, durationSeconds, mimeType, status, result, createdAt) "
                "VALUES (1, 'file:///a.mp3', 'file:///a.mp3', NULL, NULL, NULL, NULL, NULL, 'not json', 10);"
                "INSERT INTO generated_audios (id, title, filePath, fileUrl, modelConfig, result, createdAt) "
                "VALUES (2, '', 'f', 'u', '{\"k\":1}', '[1]', 20);"
                "INSERT INTO generated_oral_videos (id, videoPath, videoUrl, mimeType, speed, width, height, status) VALUES (1, 'v', 'w', NULL, NULL, NULL, NULL, NULL);");
    auto audios = reply("list_generated_audio_history_local", Json::object());
    // The size is asserted, not just expected, because the lines below index the array.
    ASSERT_EQ(audios.size(), 2u);
    // Newest createdAt first; an empty title stays empty.
    EXPECT_EQ(audios[0]["id"], 2);
    EXPECT_EQ(audios[0]["title"], "");
    EXPECT_EQ(audios[0]["modelConfig"], Json({ { "k", 1 } }));
    EXPECT_EQ(audios[0]["result"], Json::array({ 1 }));
    // Comparing the whole object also catches a key that is added, dropped or renamed, which
    // checks of single fields would miss.
    EXPECT_EQ(audios[1], Json::parse(R"({"id":1,"title":"Generated audio","text":"","audioType":"SoundTts","voice":"","voiceModel":"",
        "model":"","emotion":"","speed":1.0,"promptUrl":"","promptText":"","filePath":"file:///a.mp3","fileUrl":"file:///a.mp3",
        "mimeType":"audio/mpeg","durationSeconds":0.0,"fileSize":0,"status":"ready","modelConfig":null,"result":null,"createdAt":10,"updatedAt":0})"));
    auto videos = reply("list_generated_oral_video_history_local", Json::object());
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0]["title"], "Generated oral video");
    EXPECT_EQ(videos[0]["mimeType"], "video/mp4");
    EXPECT_EQ(videos[0]["speed"], 1.0);
    EXPECT_EQ(videos[0]["width"], 0);
    EXPECT_EQ(videos[0]["status"], "ready");
}

TEST(GenerationHistory, ListLimits)
{
    ScopedHome home;
    create_library(home);
    auto db = library_db_path(home);
    // The recursive query counts i up to 600 and uses it as createdAt. Rows 1 to 550 are imports
    // and 551 to 600 are SoundTts, so both the total of 600 and the 550 imports exceed the largest
    // limit of their command.
    run_sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                "INSERT INTO generated_audios (filePath, fileUrl, audioType, createdAt) SELECT 'f', 'u', CASE WHEN i <= 550 THEN 'import' ELSE 'SoundTts' END, i FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                "INSERT INTO generated_oral_videos (videoPath, videoUrl, createdAt) SELECT 'v', 'w', i FROM n;");
    // Pairs a limit with the number of rows that must come back. Without a limit the history lists
    // give 80 and the import list 200; 0 and -5 are raised to 1; 1000 is cut to 200 for the
    // histories and to 500 for imports.
    struct Case {
        const char* command;
        Json args;
        size_t expected;
    } cases[] = {
        { "list_generated_audio_history_local", Json::object(), 80 },
        { "list_generated_audio_history_local", { { "limit", 0 } }, 1 },
        { "list_generated_audio_history_local", { { "limit", -5 } }, 1 },
        { "list_generated_audio_history_local", { { "limit", 1000 } }, 200 },
        { "list_imported_audio_local", Json::object(), 200 },
        { "list_imported_audio_local", { { "limit", 1000 } }, 500 },
        { "list_generated_oral_video_history_local", Json::object(), 80 },
        { "list_generated_oral_video_history_local", { { "limit", 1000 } }, 200 },
    };
    std::vector<std::pair<std::string, Json>> calls;
    for (auto& c : cases)
        calls.emplace_back(c.command, c.args);
    auto outcomes = call_all(calls);
    // Outcomes are matched to cases by index, so call_all has to answer in the order of the calls.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        ASSERT_TRUE(outcomes[i].ok) << outcomes[i].error;
        EXPECT_EQ(outcomes[i].value.size(), cases[i].expected) << cases[i].command << " " << cases[i].args.dump();
    }
    // The history list holds imported rows too (newest first: the SoundTts rows, then imports).
    auto all = reply("list_generated_audio_history_local", { { "limit", 60 } });
    // With limit 60 the rows run from createdAt 600 down to 541. The first 50 are SoundTts (600 to
    // 551), so index 59 is row 541, an import.
    EXPECT_EQ(all[0]["createdAt"], 600);
    EXPECT_EQ(all[59]["audioType"], "import");
    auto imported = reply("list_imported_audio_local", { { "limit", 1 } });
    // 550 is the newest import; the newer rows 551 to 600 have another type and must not show up
    // here.
    EXPECT_EQ(imported[0]["createdAt"], 550);
}

TEST(GenerationHistory, SaveFindsOrCopiesTheFile)
{
    ScopedHome home;
    auto media = home.data_dir();
    auto outside = home.root() / "elsewhere" / "voice.wav";
    write_file(outside, "RIFF-outside");
    auto inside = media / "generated-audio" / "kept.mp3";
    write_file(inside, "ID3-inside");
    // Thirty characters of three bytes each in UTF-8. The title made from this text keeps 24
    // characters and adds three dots, so the cut has to count characters; a cut by bytes could
    // split one.
    auto thirty = std::string("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");

    // A file outside the media folder is copied in under <prefix>-<millis>.<extension>.
    auto copied = reply("save_generated_audio_history_local", { { "input", { { "filePath", outside.string() }, { "text", thirty }, { "voice", "v1" }, { "speed", 1.5 }, { "result", { { "a", 1 } } } } } });
    auto copied_url = copied["filePath"].get<std::string>();
    EXPECT_TRUE(std::regex_match(copied_url, std::regex("file://" + media.string() + "/generated-audio/tts-[0-9]+\\.wav"))) << copied_url;
    EXPECT_EQ(copied["fileUrl"], copied_url);
    EXPECT_EQ(copied["title"], "一二三四五六七八九十一二三四五六七八九十一二三四...");
    // "RIFF-outside" is 12 bytes long.
    EXPECT_EQ(copied["fileSize"], 12);
    EXPECT_EQ(copied["speed"], 1.5);
    EXPECT_EQ(copied["voice"], "v1");
    EXPECT_EQ(copied["result"], Json({ { "a", 1 } }));
    EXPECT_EQ(copied["modelConfig"], nullptr);
    // Without a type from the caller the record takes the file's own.
    EXPECT_EQ(copied["mimeType"], "audio/wav");
    EXPECT_EQ(read_file(copied_url.substr(7)), "RIFF-outside");
    // The source must survive, since saving copies the file and does not move it.
    EXPECT_TRUE(fs::exists(outside));

    // A file already inside the folder (here given as a file URL) stays where it is.
    auto in_place = reply("save_generated_audio_history_local", { { "input", { { "fileUrl", file_url(inside) }, { "title", " Mine " }, { "audioType", "import" } } } });
    // An unchanged URL shows that no second copy was made under a new name.
    EXPECT_EQ(in_place["filePath"], file_url(inside));
    // The spaces around the given title are trimmed.
    EXPECT_EQ(in_place["title"], "Mine");
    EXPECT_EQ(in_place["audioType"], "import");
    EXPECT_EQ(in_place["mimeType"], "audio/mpeg");
    auto typed = reply("save_generated_audio_history_local", { { "input", { { "filePath", inside.string() }, { "mimeType", "audio/x-custom" } } } });
    // A type from the caller wins over the one the .mp3 extension would give.
    EXPECT_EQ(typed["mimeType"], "audio/x-custom");

    // Base64 is written as tts-<uuid>.<extension from fileUrl or mimeType>.
    auto written = reply("save_generated_audio_history_local", { { "input", { { "audioBase64", "data:audio/mpeg;base64,SUQzAAAA" }, { "mimeType", "audio/mpeg" } } } });
    auto written_url = written["filePath"].get<std::string>();
    EXPECT_TRUE(std::regex_match(written_url, std::regex(".*/generated-audio/tts-[0-9a-f-]{36}\\.mp3"))) << written_url;
    // SUQzAAAA decodes to the letters ID3 and three zero bytes. The length 6 is passed because a
    // plain literal would end at the first zero.
    EXPECT_EQ(read_file(written_url.substr(7)), std::string("ID3\0\0\0", 6));
    EXPECT_EQ(written["title"], "Generated audio");

    auto video = reply("save_generated_oral_video_history_local", { { "input", { { "filePath", outside.string() }, { "width", 720 }, { "height", -4 }, { "avatar", "a1" }, { "duration", 3.5 } } } });
    // The copy keeps the source's extension, here .wav, even in the video folder.
    EXPECT_TRUE(std::regex_match(video["videoPath"].get<std::string>(), std::regex(".*/generated-oral-video/oral-[0-9]+\\.wav")));
    EXPECT_EQ(video["width"], 720);
    // A negative height is stored as 0.
    EXPECT_EQ(video["height"], 0);
    EXPECT_EQ(video["avatar"], "a1");
    // The input key is duration, while the record calls the value durationSeconds.
    EXPECT_EQ(video["durationSeconds"], 3.5);
    EXPECT_EQ(video["mimeType"], "video/mp4");

    // Each input must fail with exactly this message: no source at all, a path that does not
    // exist, a data URL with nothing after the comma, a character outside the base64 alphabet, and
    // a reference that is neither an absolute path nor a URL.
    struct Failure {
        const char* command;
        Json input;
        const char* expected;
    } failures[] = {
        { "save_generated_audio_history_local", Json::object(), "未找到可保存的本地音频文件" },
        { "save_generated_oral_video_history_local", { { "filePath", "/no/such/file.mp4" } }, "未找到可保存的本地视频文件" },
        { "save_generated_audio_history_local", { { "audioBase64", "data:audio/mpeg;base64," } }, "Base64 media data is empty" },
        { "save_generated_audio_history_local", { { "audioBase64", "SUQz!" } }, "Failed to decode base64 media: Invalid padding or symbol" },
        { "save_generated_audio_history_local", { { "fileUrl", "relative/nothing.mp3" } }, "Unable to resolve local media path: relative/nothing.mp3" },
    };
    for (auto& f : failures)
        EXPECT_EQ(failure(f.command, { { "input", f.input } }), f.expected) << f.input.dump();
    // Four audio rows were saved: copied, in_place, typed and written. The video lives in its own
    // table, and a failed save must not leave a row behind.
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT count(*) FROM generated_audios"), "4\n");
}

TEST(GenerationHistory, SaveFetchesARemoteFile)
{
    ScopedHome home;
    HttpStandIn stand_in;
    std::string mp3 = "ID3" + std::string(200, 'x');
    stand_in.server().Get("/clip.mp3", [&](const httplib::Request&, httplib::Response& response) { response.set_content(mp3, "audio/mpeg"); });
    // The address ends in .mp3 but the answer is HTML, so the refusal has to come from the content
    // type.
    stand_in.server().Get("/page.mp3", [](const httplib::Request&, httplib::Response& response) { response.set_content("<html></html>", "text/html; charset=utf-8"); });
    stand_in.server().Get("/gone.mp3", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    stand_in.start();

    auto saved = reply("save_generated_audio_history_local", { { "input", { { "fileUrl", stand_in.base_url() + "/clip.mp3?sig=1" } } } });
    auto path = saved["filePath"].get<std::string>().substr(7);
    // The query ?sig=1 must not end up in the extension of the cached file.
    EXPECT_TRUE(std::regex_match(path, std::regex(".*/generated-audio/remote-[0-9a-f]+\\.mp3"))) << path;
    EXPECT_EQ(read_file(path), mp3);
    // Three bytes of "ID3" plus 200 of filler make 203.
    EXPECT_EQ(saved["fileSize"], 203);

    EXPECT_EQ(failure("save_generated_audio_history_local", { { "input", { { "fileUrl", stand_in.base_url() + "/page.mp3" } } } }),
        "远程媒体地址返回的不是音视频/图片内容（content-type: text/html; charset=utf-8），请重新生成或导出后再试");
    EXPECT_EQ(failure("save_generated_audio_history_local", { { "input", { { "fileUrl", stand_in.base_url() + "/gone.mp3" } } } }),
        "Failed to download remote media: HTTP 404 Not Found");
}

TEST(GenerationHistory, DeleteWithFilesStaysInsideItsFolder)
{
    ScopedHome home;
    create_library(home);
    auto media = home.data_dir();
    auto audio = media / "generated-audio" / "a.mp3";
    auto preview = media / "generated-audio" / "a-preview.mp3";
    auto other_feature = media / "generated-videos" / "v.mp4";
    auto outside = home.root() / "private" / "secret.mp3";
    auto link = media / "generated-audio" / "link.mp3";
    auto vanished = media / "generated-audio" / "vanished.mp3";
    for (auto& file : { audio, preview, other_feature, outside, vanished })
        write_file(file, "x");
    // The link lies in the managed folder but leads to a file outside it.
    fs::create_symlink(outside, link);
    // Row 2 still names this file, so deletion meets a path with nothing behind it.
    fs::remove(vanished);
    // The pairs make one JSON object whose values are searched for files as well. The audioPath
    // value climbs out of the folder with .. steps, and the web address and the number 42 are no
    // local files.
    Json result = {
        { "filePath", file_url(audio) }, // the same file again: matched once
        { "preview", preview.string() },
        { "audioPath", file_url(media / "generated-audio" / ".." / ".." / ".." / "private" / "secret.mp3") },
        { "audioUrl", "https://example.invalid/a.mp3" },
        { "fileUrl", 42 },
    };
    auto db = library_db_path(home);
    // The values are pasted into the SQL unescaped, so the paths must not contain a single quote.
    run_sql(db, "INSERT INTO generated_audios (id, filePath, fileUrl, result) VALUES (1, '" + file_url(audio) + "', '" + other_feature.string() + "', '" + result.dump() + "');"
                "INSERT INTO generated_audios (id, filePath, fileUrl, result) VALUES (2, '" + link.string() + "', '" + file_url(vanished) + "', 'not json');"
                "INSERT INTO generated_audios (id, filePath, fileUrl) VALUES (3, 'f', 'u');");

    auto deleted = reply("delete_generated_audio_history_local", { { "ids", { 1, 2, 2, 0, 99 } }, { "deleteFiles", true } });
    EXPECT_EQ(deleted["success"], true);
    // Of the ids 1, 2, 2, 0 and 99 two rows go: the repeated 2 counts once, 0 is not positive and
    // 99 has no row.
    EXPECT_EQ(deleted["deleted"], 2);
    // The two are a.mp3, named by both the column and the result, and a-preview.mp3, named only in
    // the result.
    EXPECT_EQ(deleted["matchedFiles"], 2);
    EXPECT_EQ(deleted["deletedFiles"], 2);
    // A file that has already vanished is not reported as an error.
    EXPECT_EQ(deleted["fileErrors"], Json::array());
    EXPECT_FALSE(fs::exists(audio));
    EXPECT_FALSE(fs::exists(preview));
    // Files of another folder, outside the media root or reached through a link are left alone and reported.
    EXPECT_TRUE(fs::exists(other_feature));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(link));
    auto skipped = deleted["skippedFiles"];
    EXPECT_NE(std::find(skipped.begin(), skipped.end(), other_feature.string()), skipped.end()) << skipped.dump();
    EXPECT_NE(std::find(skipped.begin(), skipped.end(), link.string()), skipped.end()) << skipped.dump();
    EXPECT_EQ(run_sql(db, "SELECT id FROM generated_audios"), "3\n");

    // Without deleteFiles only rows go; no positive id at all opens nothing.
    auto rows_only = reply("delete_generated_oral_video_history_local", { { "ids", { 5 } } });
    EXPECT_EQ(rows_only, Json::parse(R"({"success":true,"deleted":0,"matchedFiles":0,"deletedFiles":0,"fileErrors":[],"skippedFiles":[]})"));
    // With the database folder gone, a command that opened the library and created it again would
    // be noticed below.
    fs::remove_all(media / "database");
    // This early answer is shorter than the usual one: it has no matchedFiles, fileErrors or
    // skippedFiles.
    EXPECT_EQ(reply("delete_generated_audio_history_local", { { "ids", { 0, -1 } }, { "deleteFiles", true } }),
        Json::parse(R"({"success":true,"deleted":0,"deletedFiles":0})"));
    EXPECT_FALSE(fs::exists(media / "database"));
}

TEST(GenerationHistory, FilesUnderTheEarlierRootStayManaged)
{
    ScopedHome home;
    auto custom = home.root() / "custom-root";
    fs::create_directories(custom);
    auto default_file = home.data_dir() / "generated-oral-video" / "old.mp4";
    write_file(default_file, "old");
    // The setting is kept in the default data folder, even when it names another root.
    write_file(home.data_dir() / "media-storage.json", Json { { "root", custom.string() } }.dump());

    // Saving a file of the default root's folder records it where it lies.
    auto saved = reply("save_generated_oral_video_history_local", { { "input", { { "filePath", default_file.string() } } } });
    // The file must not be copied to the custom root, although that is now the current one.
    EXPECT_EQ(saved["videoPath"], file_url(default_file));
    // Deleting it with files still finds it after the root moved.
    auto deleted = reply("delete_generated_oral_video_history_local", { { "ids", { saved["id"] } }, { "deleteFiles", true } });
    EXPECT_EQ(deleted["deletedFiles"], 1);
    EXPECT_FALSE(fs::exists(default_file));
    // New files go to the custom root.
    auto outside = home.root() / "new.mp4";
    write_file(outside, "new");
    auto copied = reply("save_generated_oral_video_history_local", { { "input", { { "filePath", outside.string() } } } });
    // rfind with position 0 can only match at the start, so a result of 0 means the path begins
    // with this prefix.
    EXPECT_EQ(copied["videoPath"].get<std::string>().rfind(file_url(custom / "generated-oral-video") + "/oral-", 0), 0u) << copied["videoPath"];
}
