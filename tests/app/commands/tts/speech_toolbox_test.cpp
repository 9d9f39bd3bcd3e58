/*
 * Pins down the speech helpers, from plain functions on text, settings and bytes to the ones that
 * run ffmpeg on real files. The first tests only pass values in and compare results, so they need
 * no tools or folders. The merge and post-process tests make short tones with ffmpeg in a scoped
 * home, run the helper, then look at the result's bytes, at ffprobe's output and at what is left
 * on disk. The last test sends the same merge through the command harness, where base64 decoding,
 * format names and the JSON reply join in. ffmpeg and ffprobe must be installed for these later
 * tests.
 */
#include "../command_harness.h"
#include "speech_test_support.h"

#include <base/strings.h>
#include <commands/security.h>
#include <commands/tts/speech_toolbox.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;
using namespace vorlane::tts;

namespace {

// Appends the piece whole, so a multi-byte character is never broken: 81 times "字" is 81
// characters but 243 bytes. Zero times gives an empty string.
std::string repeat(std::string_view piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Measures chunks in characters, the unit of the budget, and not in bytes: a full chunk of "字"
// counts as 80 although it takes 240 bytes. The order of the chunks is kept, so a test can compare
// the whole list at once.
std::vector<size_t> lengths(const std::vector<std::string>& chunks)
{
    std::vector<size_t> out;
    for (auto& chunk : chunks)
        out.push_back(character_count(chunk));
    return out;
}

// A short WAV made by ffmpeg: `seconds` of a tone.
std::string make_wav(const fs::path& path, double seconds, int rate = 22050)
{
    platform::ProcessOptions options;
    options.program = "ffmpeg";
    // The default rate of 22050 differs from the 48000 that post-processing writes, so a test can
    // tell a processed file from its source by the rate alone. "-y" lets a path be reused.
    options.arguments = { "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", fmt::format("sine=frequency=330:sample_rate={}:duration={}", rate, seconds),
        "-ac", "1", "-c:a", "pcm_s16le", path.string() };
    // Waiting for the exit comes before reading, since the file is complete only then. A failed
    // run is recorded without stopping the helper, which still reads the path.
    EXPECT_TRUE(platform::Subprocess::spawn(options).value().wait().success());
    return read_file(path);
}

// Works like make_wav but leaves the sample rate to the sine source's default. The installed
// ffmpeg must have been built with libmp3lame.
std::string make_mp3(const fs::path& path, double seconds)
{
    platform::ProcessOptions options;
    options.program = "ffmpeg";
    options.arguments = { "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", fmt::format("sine=frequency=330:duration={}", seconds), "-ac", "1",
        "-c:a", "libmp3lame", path.string() };
    EXPECT_TRUE(platform::Subprocess::spawn(options).value().wait().success());
    return read_file(path);
}

}

// The table the page's tests run as well: one rule on both sides.
static Json list_marker_rule_file()
{
    // Reads from the source tree through VORLANE_SOURCE_DIR, so the test binary needs the checkout
    // beside it at run time.
    auto text = read_file(fs::path(VORLANE_SOURCE_DIR) / "app/web/src/shared/voiceGeneration/listMarkerRule.json");
    return Json::parse(text);
}

// Every row is a pair: the input first, the expected result second. "lines" feeds the marker rule
// one line at a time, "texts" feeds the complete clean-up.
TEST(SpeechText, ListMarkersFollowTheSharedTable)
{
    auto rule = list_marker_rule_file();
    // A table cut short would let the loop below pass without testing much, so fewer than 21 rows
    // stop the test here.
    ASSERT_GT(rule["lines"].size(), 20u);
    for (auto& row : rule["lines"]) {
        auto line = row[0].get<std::string>();
        auto stripped = strip_list_marker(line);
        EXPECT_EQ(stripped, row[1].get<std::string>()) << line;
        // Preparing a prepared line changes nothing.
        EXPECT_EQ(strip_list_marker(stripped), stripped) << line;
    }
    // Whole texts have to settle in one pass too: cleaning a text that was already cleaned must
    // return it unchanged.
    for (auto& row : rule["texts"]) {
        auto text = row[0].get<std::string>();
        auto sanitized = sanitize_tts_text(text);
        EXPECT_EQ(sanitized, row[1].get<std::string>()) << text;
        EXPECT_EQ(sanitize_tts_text(sanitized), sanitized) << text;
    }
}

TEST(SpeechText, Split)
{
    // Exactly the budget stays whole; one more without a delimiter is cut hard.
    EXPECT_EQ(lengths(split_tts_text(repeat("字", 80), 80)), (std::vector<size_t> { 80 }));
    // With no delimiter to cut at, the 81 characters fall into a full chunk of 80 and a rest of 1.
    EXPECT_EQ(lengths(split_tts_text(repeat("字", 81), 80)), (std::vector<size_t> { 80, 1 }));
    // The last hard delimiter wins over any soft one, however early it stands.
    auto early = "四个字。" + repeat("，字", 60);
    // The text has 4 + 120 = 124 characters. A comma stands at position 79, which would fill the
    // first chunk far better, yet the cut is expected after the full stop at position 4.
    auto chunks = split_tts_text(early, 80);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], "四个字。");
    // Without a hard delimiter the last soft one cuts; delimiters close their chunk.
    chunks = split_tts_text(repeat("字字字字，", 17), 80);
    // 17 pieces of 5 characters make 85. The 16th comma is character 80, so it still fits the
    // budget and the last piece of 5 is left over.
    EXPECT_EQ(lengths(chunks), (std::vector<size_t> { 80, 5 }));
    EXPECT_TRUE(chunks[0].ends_with("，"));
    // Lines are trimmed and joined; leading white space of a carried rest goes.
    chunks = split_tts_text(repeat("a", 70) + "\n   " + repeat("b", 9) + " " + repeat("c", 30), 80);
    // Joined, the lines have 70 + 9 + 1 + 30 = 110 characters. The line break and the indent
    // vanish without leaving a space, and the single space, character 80, ends up in neither
    // chunk.
    EXPECT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], repeat("a", 70) + repeat("b", 9));
    EXPECT_EQ(chunks[1], repeat("c", 30));
    // White space alone gives no chunks at all, rather than one empty chunk.
    EXPECT_TRUE(split_tts_text(" \n \n\t", 80).empty());
    // Every chunk keeps within the budget.
    auto text = repeat("今天我们聊一聊，短视频的剪辑节奏；", 40) + repeat("x", 500);
    // The text mixes 680 characters full of soft delimiters with 500 that have none, so both ways
    // of cutting meet in one run.
    for (auto& chunk : split_tts_text(text, 80))
        EXPECT_LE(character_count(chunk), 80u);
}

TEST(SpeechSettings, ChunkBudgetAndPreset)
{
    // A null `param` stands for a call without request parameters. It differs from "{}", an object
    // without the keys, and from "null", a JSON value that is no object; all three are used below.
    auto budget = [](const char* config, const char* param) {
        Json param_json = param ? Json::parse(param) : Json();
        return tts_chunk_max_chars(Json::parse(config), param ? &param_json : nullptr);
    };
    // The budget is clamped to 80 at the low end and 2000 at the high end, so 50 becomes 80 and
    // 5000 becomes 2000.
    EXPECT_EQ(budget("{}", R"({"chunkMaxChars": 50})"), 80u);
    EXPECT_EQ(budget("{}", R"({"chunkMaxChars": 5000})"), 2000u);
    EXPECT_EQ(budget(R"({"chunkMaxChars": "300"})", R"({"chunkMaxChars": "300"})"), 300u);
    // 300 is the default when neither object names a budget; the next line shows the configuration
    // filling in for a parameter object without the key.
    EXPECT_EQ(budget("{}", "{}"), 300u);
    EXPECT_EQ(budget(R"({"chunkMaxChars": 500})", "{}"), 500u);
    EXPECT_EQ(budget(R"({"longTextChunkMaxChars": 120})", nullptr), 120u);
    // A present chunkMaxChars that is unusable is not replaced by the long-text key of that object.
    EXPECT_EQ(budget(R"({"chunkMaxChars": 1.5, "longTextChunkMaxChars": 120})", nullptr), 300u);
    // The parameters' long-text key gives 999 here, while the configuration's negative value has
    // no effect.
    EXPECT_EQ(budget(R"({"chunkMaxChars": -4})", R"({"longTextChunkMaxChars": 999})"), 999u);
    // An array as configuration and a JSON null as parameters must lead to the default, not to a
    // failure.
    EXPECT_EQ(budget("[]", "null"), 300u);

    auto preset = [](const char* config, const char* param) {
        Json param_json = param ? Json::parse(param) : Json();
        return parse_post_process_preset(Json::parse(config), param ? &param_json : nullptr);
    };
    // Names are matched without regard to case, and "aggressive" is another name for Strong.
    EXPECT_EQ(preset("{}", R"({"postProcess": {"preset": "AGGRESSIVE"}})"), AudioPostProcessPreset::Strong);
    EXPECT_EQ(preset("{}", R"({"postProcess": {"enabled": false, "preset": "strong"}})"), AudioPostProcessPreset::Off);
    // The name is not trimmed. " standard" with its leading space counts as unknown, and an
    // unknown name falls back to Gentle instead of Off.
    EXPECT_EQ(preset("{}", R"({"postProcess": {"preset": " standard"}})"), AudioPostProcessPreset::Gentle);
    // Switching the processing on without naming a preset still leaves it Off.
    EXPECT_EQ(preset("{}", R"({"postProcess": {"enabled": true}})"), AudioPostProcessPreset::Off);
    // The configuration's preset holds as long as the parameters have no postProcess of their own;
    // the next case shows the parameters winning once they do.
    EXPECT_EQ(preset(R"({"postProcess": {"preset": "normal"}})", "{}"), AudioPostProcessPreset::Standard);
    EXPECT_EQ(preset(R"({"postProcess": {"preset": "normal"}})", R"({"postProcess": {"preset": "none"}})"), AudioPostProcessPreset::Off);
    EXPECT_EQ(preset(R"({"postProcess": {"preset": ""}})", nullptr), AudioPostProcessPreset::Gentle);
    EXPECT_EQ(preset("{}", nullptr), AudioPostProcessPreset::Off);

    Json value = { { "a", "  x " }, { "b", "   " }, { "c", 3 }, { "d", "\u3000y\u3000" } };
    // config_string_or hands a string back untouched, blanks included. Only a value that is no
    // string, or a container that is no object, brings the fallback.
    EXPECT_EQ(config_string_or(value, "a", "z"), "  x ");
    EXPECT_EQ(config_string_or(value, "c", "z"), "z");
    EXPECT_EQ(config_string_or(Json::array(), "a", "z"), "z");
    // Unlike config_string_or this one trims its result. It tries the keys in the given order and
    // passes over the blank "b" and the number "c" before it reaches "a".
    EXPECT_EQ(first_non_blank_string(value, { "b", "c", "a" }, "z"), "x");
    // The ideographic space U+3000 is trimmed like an ordinary one.
    EXPECT_EQ(first_non_blank_string(value, { "d" }, "z"), "y");
    EXPECT_EQ(first_non_blank_string(value, { "b", "missing" }, "z"), "z");
}

TEST(SpeechAudio, Signatures)
{
    // These three strings fix how far in "ftyp" may stand. At offset 4 or 60 it ends within the
    // first 64 bytes and counts; at offset 64 it starts just past them and does not.
    std::string mp4(4, '\0');
    mp4 += "ftypisom";
    std::string late(60, '\0');
    late += "ftyp";
    std::string too_late(64, '\0');
    too_late += "ftyp";
    // After a leading \xFF the second byte decides: FB, F3 and F2 pass, FA does not. The two-byte
    // rows show that nothing has to follow.
    struct Case {
        std::string bytes;
        bool audio;
    } cases[] = {
        { "ID3\x04", true }, { "\xFF\xFB\x90", true }, { "\xFF\xF3", true }, { "\xFF\xF2", true }, { "\xFF\xFA", false },
        { "RIFF....WAVE", true }, { "OggS", true }, { "fLaC", true }, { mp4, true }, { late, true }, { too_late, false },
        { "\x89PNG\r\n\x1a\n", false }, { "", false }, { "{\"error\":1}", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(looks_like_audio(c.bytes), c.audio) << c.bytes;

    // Negative numbers, fractions and strings are dropped, but 300 stays, so the values are not
    // yet limited to a byte.
    EXPECT_EQ(json_byte_values(Json::parse(R"([1, -2, 300, "4", 2.5, 255])")), (std::vector<uint64_t> { 1, 300, 255 }));
    // Here 256 is reduced to a zero byte. The expected string gives its length of 4 because a
    // plain literal would end at that zero.
    EXPECT_EQ(json_bytes(Json::parse("[73, 68, 51, 256]")), std::string("ID3\0", 4));
    EXPECT_TRUE(json_byte_values(Json::object()).empty());

    // 0.5 and 1.25 move by 3.2 to 3.7 and 4.45. Entries that are no objects drop out, and a time
    // given as a string stays as it is. The sum 3.2004 comes out as 3.2, losing what lies below a
    // millisecond.
    auto shifted = shift_word_times(Json::parse(R"([{"start": 0.5, "end": 1.25, "text": "a"}, "x", {"start": "1", "end": 0.0004}, 7])"), 3.2);
    EXPECT_EQ(shifted, Json::parse(R"([{"start": 3.7, "end": 4.45, "text": "a"}, {"start": "1", "end": 3.2}])"));
}

TEST(SpeechAudio, ToolFailureMessage)
{
    // When the output holds nothing but the banner, the message ends after the program's path,
    // with no colon left dangling.
    EXPECT_EQ(tool_failure_message("TTS audio merge", "/usr/bin/ffmpeg", "ffmpeg version 5.1\n  built with gcc\n  configuration: --x\n\n"),
        "TTS audio merge failed with /usr/bin/ffmpeg");
    // The library lines of the banner go too, so the error itself is seen.
    EXPECT_EQ(tool_failure_message("M", "ff",
                  "ffmpeg version 5.1\n  libavutil      57. 28.100\n  libswresample   4.  7.100\n  libpostproc    56.  6.100\n[mp3 @ 0x1] Invalid audio stream\n"),
        "M failed with ff: [mp3 @ 0x1] Invalid audio stream");
    std::string many;
    for (int i = 1; i <= 10; ++i)
        many += fmt::format("  line {}\r\n", i);
    EXPECT_EQ(tool_failure_message("X", "ff", "ffmpeg version 6\n" + many),
        "X failed with ff:   line 1  line 2  line 3  line 4  line 5  line 6  line 7  line 8");
    // A byte that is not valid UTF-8 turns into U+FFFD, so the message itself is valid UTF-8.
    EXPECT_EQ(tool_failure_message("X", "ff", "bad \xFF byte"), "X failed with ff: bad \xEF\xBF\xBD byte");
}

TEST(SpeechAudio, MergeFiles)
{
    ScopedHome home;
    // The quote in the folder's name puts every list entry below through the escaping.
    auto folder = home.root() / "it's here";
    fs::create_directories(folder);
    auto a = folder / "a.wav";
    auto b = folder / "b.wav";
    make_wav(a, 0.5);
    make_wav(b, 0.7);
    auto ffmpeg = platform::find_program("ffmpeg").value();

    EXPECT_EQ(merge_tts_audio_files(ffmpeg, {}, folder / "x.wav").error().message, "No TTS audio chunks to merge");
    // One chunk is copied byte for byte. Encoding it again would change the file and break the
    // comparison.
    ASSERT_FALSE(merge_tts_audio_files(ffmpeg, { a }, folder / "single.wav").is_error());
    EXPECT_EQ(read_file(folder / "single.wav"), read_file(a));
    // `rfind(prefix, 0) == 0` means "starts with"; the rest of the message is left open.
    EXPECT_EQ(merge_tts_audio_files(ffmpeg, { folder / "missing.wav" }, folder / "y.wav").error().message.rfind("Failed to copy single TTS chunk: ", 0), 0u);

    // A single quote in a path is written as '\'' and ffmpeg reads it back.
    auto merged = folder / "tts-merged-X.wav";
    ASSERT_FALSE(merge_tts_audio_files(ffmpeg, { a, b }, merged).is_error());
    // 0.5 and 0.7 seconds add up to 1.2, which shows that both chunks went in. Leaving the last
    // digits open tolerates a small deviation.
    EXPECT_NE(probe(merged, "format=duration").find("duration=1.2"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "tts-merged-X.concat.txt"));
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));

    // The list as written, through an ffmpeg stand-in that keeps a copy and fails.
    auto keeper = home.root() / "ffmpeg-keeper";
    // The script drops arguments until "-i" comes first, so "$2" is the list's path. It has to
    // copy the list, because the merge removes it even after a failed run. Its first error line
    // imitates the banner and must not appear in the message.
    write_file(keeper, "#!/bin/sh\nwhile [ \"$1\" != -i ]; do shift; done\ncp \"$2\" '" + (home.root() / "list.txt").string()
            + "'\necho 'ffmpeg version 5' >&2\necho 'Impossible to open chunk' >&2\nexit 1\n");
    fs::permissions(keeper, fs::perms::owner_all);
    auto failed = merge_tts_audio_files(keeper, { a, b }, folder / "out.mp3");
    EXPECT_EQ(failed.error().message, "TTS audio merge failed with " + keeper.string() + ": Impossible to open chunk");
    // Builds the expected escaping on its own: "it's here" becomes "it'\''s here", which closes
    // the quote, adds an escaped one and opens it again.
    auto quoted = [](const fs::path& path) {
        std::string out;
        for (char c : path.string())
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    };
    // One "file" entry per chunk in the given order, with no line break after the last.
    EXPECT_EQ(read_file(home.root() / "list.txt"), "file '" + quoted(a) + "'\nfile '" + quoted(b) + "'");
    EXPECT_FALSE(fs::exists(folder / "out.concat.txt"));

    // A line break in a path never reaches the list.
    auto broken = home.root() / "line\nbreak.wav";
    make_wav(broken, 0.2);
    EXPECT_EQ(merge_tts_audio_files(ffmpeg, { a, broken }, folder / "z.wav").error().message,
        "Failed to write TTS concat list: a chunk path contains a line break");
    EXPECT_FALSE(fs::exists(folder / "z.concat.txt"));
    // A program that cannot be started is reported apart from one that ran and failed. In this
    // case the list stays on disk, as the next line records.
    EXPECT_EQ(merge_tts_audio_files(home.root() / "no-ffmpeg", { a, b }, folder / "w.wav").error().message.rfind("Failed to start FFmpeg for TTS merge: ", 0), 0u);
    EXPECT_TRUE(fs::exists(folder / "w.concat.txt"));
}

TEST(SpeechAudio, PostProcess)
{
    // ".post" goes in before the extension, whose case is kept. A name without an extension gets
    // ".mp3", and "/m/.wav" is such a name, because std::filesystem takes a leading dot as part of
    // the stem.
    EXPECT_EQ(post_process_temporary_path("/m/a.WAV"), fs::path("/m/a.post.WAV"));
    EXPECT_EQ(post_process_temporary_path("/m/noext"), fs::path("/m/noext.post.mp3"));
    EXPECT_EQ(post_process_temporary_path("/m/.wav"), fs::path("/m/.wav.post.mp3"));
    // The upper-case ".WAV" still selects the PCM settings at 48000.
    auto pcm = post_process_arguments("/m/a.WAV", "/m/a.post.WAV", AudioPostProcessPreset::Standard);
    EXPECT_EQ(pcm, (std::vector<std::string> { "-y", "-i", "/m/a.WAV", "-af", std::string(preset_filter_chain(AudioPostProcessPreset::Standard)), "-ar",
                       "48000", "-c:a", "pcm_s16le", "/m/a.post.WAV" }));
    auto mp3 = post_process_arguments("/m/noext", "/m/noext.post.mp3", AudioPostProcessPreset::Gentle);
    // The first five arguments, "-y" up to the filter chain, are skipped; only the MP3 settings
    // for a path without an extension matter here.
    EXPECT_EQ(std::vector<std::string>(mp3.begin() + 5, mp3.end()), (std::vector<std::string> { "-ar", "44100", "-b:a", "192k", "/m/noext.post.mp3" }));
    EXPECT_TRUE(preset_filter_chain(AudioPostProcessPreset::Gentle).starts_with("deesser=i=0.6:m=0.8:f=0.55,lowpass=f=12000,"));
    EXPECT_TRUE(preset_filter_chain(AudioPostProcessPreset::Strong).ends_with("ratio=5:attack=5:release=80,loudnorm=I=-16:TP=-1.5:LRA=11"));

    CommandHarness harness;
    auto ffmpeg = harness.state.ffmpeg_path;
    auto file = harness.home.root() / "speech.wav";
    auto original = make_wav(file, 1.0);
    // Off must leave the file's bytes alone, so success here means that nothing was done.
    ASSERT_FALSE(post_process_audio(ffmpeg, file, AudioPostProcessPreset::Off).is_error());
    EXPECT_EQ(read_file(file), original);
    ASSERT_FALSE(post_process_audio(ffmpeg, file, AudioPostProcessPreset::Strong).is_error());
    EXPECT_NE(read_file(file), original);
    // The tone was made at 22050, so 48000 proves that the processed file has taken the place of
    // the original under the same path.
    EXPECT_NE(probe(file, "stream=sample_rate").find("sample_rate=48000"), std::string::npos);
    EXPECT_FALSE(fs::exists(harness.home.root() / "speech.post.wav"));
    auto logs = CommandHarness::all_logs();
    EXPECT_NE(logs.find("[Audio PostProcess] applying preset Strong to " + file.string()), std::string::npos);
    EXPECT_NE(logs.find("[Audio PostProcess] done, preset: Strong"), std::string::npos);

    // ffmpeg failing on the file keeps the original and only warns.
    auto junk = harness.home.root() / "junk.wav";
    write_file(junk, "RIFF but not audio");
    ASSERT_FALSE(post_process_audio(ffmpeg, junk, AudioPostProcessPreset::Gentle).is_error());
    EXPECT_EQ(read_file(junk), "RIFF but not audio");
    EXPECT_FALSE(fs::exists(harness.home.root() / "junk.post.wav"));
    EXPECT_NE(CommandHarness::all_logs().find("[Audio PostProcess] failed, keeping original: Audio post-process failed with " + ffmpeg.string()),
        std::string::npos);
    // Failing to start ffmpeg is an error, in contrast to the run above, where ffmpeg started,
    // rejected the file and the call still succeeded.
    EXPECT_EQ(post_process_audio(harness.home.root() / "no-ffmpeg", file, AudioPostProcessPreset::Gentle).error().message.rfind(
                  "Failed to start FFmpeg for audio post-process: ", 0),
        0u);
}

TEST(SpeechAudio, MergeChunksCommand)
{
    CommandHarness harness;
    auto wav_a = make_wav(harness.home.root() / "a.wav", 0.4);
    auto wav_b = make_wav(harness.home.root() / "b.wav", 0.6);
    auto folder = harness.home.data_dir() / "generated-audio";
    // The error code keeps a missing folder from throwing: the list is then empty, which the
    // checks after `remove_all` rely on.
    auto files = [&] {
        std::vector<std::string> names;
        std::error_code error;
        for (auto& entry : fs::directory_iterator(folder, error))
            names.push_back(entry.path().filename().string());
        return names;
    };

    // The data URL's prefix is accepted, and the format ".WAV" is reduced to "wav".
    auto reply = harness.call("merge_tts_audio_chunks_local", { { "audioBase64Chunks", { "data:audio/wav;base64," + base64_encode(wav_a) } }, { "format", ".WAV" } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["format"], "wav");
    EXPECT_EQ(reply.value()["chunked"], false);
    EXPECT_EQ(reply.value()["chunkCount"], 1);
    EXPECT_EQ(reply.value()["filePath"], reply.value()["fileUrl"]);
    auto path = reply.value()["filePath"].get<std::string>().substr(7);
    EXPECT_EQ(read_file(path), wav_a);
    // The chunk lasts only 0.4 seconds but is reported as 1.0.
    EXPECT_EQ(reply.value()["duration"], 1.0); // the probe's lower bound
    EXPECT_EQ(files().size(), 1u);
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("tts-merged-"));

    // Starting without the folder makes the file count below belong to this merge alone, and the
    // command has to create the folder again.
    fs::remove_all(folder);
    auto mp3_a = make_mp3(harness.home.root() / "a.mp3", 0.4);
    auto mp3_b = make_mp3(harness.home.root() / "b.mp3", 0.6);
    // White space around the base64 text and the format name is ignored, and "mpeg" is reported as
    // "mp3".
    reply = harness.call("merge_tts_audio_chunks_local", { { "audioBase64Chunks", { base64_encode(mp3_a), " " + base64_encode(mp3_b) + "\n" } }, { "format", " mpeg " } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["format"], "mp3");
    EXPECT_EQ(reply.value()["chunked"], true);
    EXPECT_EQ(files().size(), 1u); // the parts are gone after the merge
    EXPECT_TRUE(reply.value()["filePath"].get<std::string>().ends_with(".mp3"));

    // `failure` is only the start of the message, since some rows end in a decoder's own words.
    // Chunks are counted from 1 there: the bad second entry is "chunk 2". Bytes that decode well
    // are still refused if they do not look like audio.
    struct Case {
        Json arguments;
        std::string failure;
    } cases[] = {
        { { { "audioBase64Chunks", Json::array() } }, "No TTS audio chunks to merge" },
        { { { "audioBase64Chunks", { base64_encode(wav_a) } }, { "format", "ogg" } }, "Unsupported TTS chunk audio format: ogg" },
        { { { "audioBase64Chunks", { base64_encode(wav_a), "@@@" } } }, "Failed to decode TTS audio chunk 2: " },
        { { { "audioBase64Chunks", { base64_encode("\x89PNG\r\n\x1a\n") } } }, "TTS audio chunk 1 is not recognizable audio" },
        { { { "audioBase64Chunks", { "data:," } } }, "TTS audio chunk 1 is not recognizable audio" },
    };
    for (auto& c : cases) {
        fs::remove_all(folder);
        auto failed = harness.call("merge_tts_audio_chunks_local", c.arguments);
        ASSERT_TRUE(failed.is_error()) << c.arguments.dump();
        EXPECT_EQ(failed.error().message.substr(0, c.failure.size()), c.failure);
    }
    // An unsupported format fails before anything is written.
    fs::remove_all(folder);
    (void)harness.call("merge_tts_audio_chunks_local", { { "audioBase64Chunks", { base64_encode(wav_a) } }, { "format", "ogg" } });
    // Only the disk matters here, so the reply is thrown away above.
    EXPECT_TRUE(files().empty());
}
