/*
 * Prepares text for speech engines, reads the speech settings and finishes audio with ffmpeg. Text
 * is decoded to code points, cleaned of list markers and line breaks, cut into chunks and encoded
 * back to UTF-8, so lengths count characters and not bytes. On the audio side, chunk files are
 * merged into one output, and a filter chain chosen by the parsed preset can then replace a file
 * with its processed form. The functions pass everything through arguments and return values. The
 * one thing kept between calls is the list marker rule, which is built on first use and only read
 * afterwards.
 */
#include "speech_toolbox.h"

#include <base/log.h>
#include <base/strings.h>
#include <cmath>
#include <cstring>
#include <commands/media.h>
#include <commands/user/command_utils.h>
#include <commands/user/json_helpers.h>
#include <fmt/format.h>
#include <fstream>

namespace vorlane::tts {

static constexpr std::string_view log_target = "vorlaneai::commands::tts";

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

size_t character_count(std::string_view text) { return utf8_to_code_points(text).size(); }

// Cuts between code points, so a multi-byte character is never split, though a base character can
// lose a combining mark that follows it.
std::string character_prefix(std::string_view text, size_t count)
{
    auto characters = utf8_to_code_points(text);
    if (characters.size() > count)
        characters.resize(count);
    return code_points_to_utf8(characters);
}

// The byte length of the White_Space character at `at`, 0 when none starts there.
static size_t white_space_length_at(std::string_view text, size_t at)
{
    // Reads text[at] unchecked, so `at` must be below text.size().
    auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the sequence length: 0xE3, the first byte of the ideographic space
    // U+3000, gives 3. A stray continuation byte counts as length 1, and a sequence cut off by the
    // end of the text is not white space.
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (at + length > text.size())
        return 0;
    auto decoded = utf8_to_code_points(text.substr(at, length));
    return decoded.size() == 1 && is_unicode_white_space(decoded[0]) ? length : 0;
}

std::string trim_text(std::string_view text)
{
    // Works on the bytes at both ends only: server-sent-event lines can be
    // megabytes of base64.
    size_t begin = 0;
    while (begin < text.size()) {
        auto length = white_space_length_at(text, begin);
        if (length == 0)
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Steps back over at most three continuation bytes to find where the last character
        // starts, and never past `begin`. For U+3000 (E3 80 80) start ends at end - 3.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // The character found must fill the bytes up to `end` exactly; otherwise the tail is
        // malformed or not white space, and it stays.
        if (white_space_length_at(text, start) != end - start)
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

// The rule's characters, read once from the file the page reads too.
namespace {

// `markers` is the union of digits, numerals, circled numbers and letters. `digits` is also kept
// on its own because the decimal number check must not accept the other kinds.
struct ListMarkerRule {
    char32_t prefix = 0;
    size_t max_markers = 0;
    std::u32string markers;
    std::u32string digits;
    std::u32string separators;
    std::u32string decimal_points;
    char32_t first_ideograph = 0;
    char32_t last_ideograph = 0;
};

const ListMarkerRule& list_marker_rule()
{
    // The function-local static makes the first call parse the embedded text, and the language
    // guarantees that this happens once even when threads race. Callers share the result by
    // reference and must not expect it to change.
    static const ListMarkerRule rule = [] {
        static constexpr std::string_view text =
#include "list_marker_rule.inc"
            ;
        auto json = Json::parse(text);
        auto characters = [&](const char* key) { return utf8_to_code_points(json.at(key).get<std::string>()); };
        ListMarkerRule read;
        read.prefix = characters("prefix").at(0);
        read.max_markers = json.at("maxMarkerCharacters").get<size_t>();
        read.digits = characters("digits");
        read.markers = read.digits + characters("numerals") + characters("circled") + characters("letters");
        read.separators = characters("separators");
        read.decimal_points = characters("decimalPoints");
        // The two ends of an inclusive range: strip_marker_once compares with >= and <=.
        read.first_ideograph = utf8_to_code_points(json.at("ideographs").at(0).get<std::string>()).at(0);
        read.last_ideograph = utf8_to_code_points(json.at("ideographs").at(1).get<std::string>()).at(0);
        return read;
    }();
    return rule;
}

bool contains(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }

}

// One pass over a trimmed line: the line without its leading marker, or the
// line itself when it has none.
static std::u32string strip_marker_once(const std::u32string& line)
{
    // p is the index after the optional prefix and its white space, k the number of marker
    // characters, and q the first index after the white space behind them. The line must come in
    // trimmed, which strip_marker sees to.
    auto& rule = list_marker_rule();
    size_t p = 0;
    if (!line.empty() && line[0] == rule.prefix) {
        p = 1;
        while (p < line.size() && is_unicode_white_space(line[p]))
            ++p;
    }
    size_t k = 0;
    // A run longer than max_markers stops here with another marker character next. Unless that
    // character is also a separator, the line then counts as content and stays whole.
    while (k < rule.max_markers && p + k < line.size() && contains(rule.markers, line[p + k]))
        ++k;
    // The prefix alone is no marker, so the line goes back with its prefix still on.
    if (k == 0)
        return line;
    size_t q = p + k;
    while (q < line.size() && is_unicode_white_space(line[q]))
        ++q;
    // A line that ends right after its marker characters is stripped to nothing, and
    // sanitize_tts_text then drops it. In "1. 你好" k is 1 and line[1] is the separator, so the
    // marker goes.
    bool strip = q == line.size() || contains(rule.separators, line[q]);
    // Digits straight before a decimal point and a digit are a number ("1.2 倍速").
    if (strip && q == p + k && q + 1 < line.size() && contains(rule.decimal_points, line[q]) && contains(rule.digits, line[q + 1])) {
        bool all_digits = true;
        for (size_t i = p; i < p + k; ++i)
            all_digits = all_digits && contains(rule.digits, line[i]);
        if (all_digits)
            return line;
    }
    // A number that runs straight into Chinese text ("12今天", "100元") is
    // content; only a marker set off by white space ("② 第二点") goes.
    if (!strip && q > p + k && line[q] >= rule.first_ideograph && line[q] <= rule.last_ideograph)
        strip = true;
    if (!strip)
        return line;
    // Separators and white space go as one mixed run, so the remaining text does not open with a
    // leftover mark that an engine might voice as a pause.
    while (q < line.size() && (is_unicode_white_space(line[q]) || contains(rule.separators, line[q])))
        ++q;
    return trim_white_space(std::u32string_view(line).substr(q));
}

// Stripped until nothing more goes: the page prepares a script and the
// speech commands prepare it again, and the second time must change nothing.
static std::u32string strip_marker(std::u32string_view raw)
{
    // Each pass that changes the line removes at least one marker character, so the loop ends. "1.
    // 2. 你好" becomes "2. 你好", then "你好", and a third pass finds nothing to remove.
    auto line = trim_white_space(raw);
    while (true) {
        auto next = strip_marker_once(line);
        if (next == line)
            return line;
        line = std::move(next);
    }
}

std::string strip_list_marker(std::string_view line) { return code_points_to_utf8(strip_marker(utf8_to_code_points(line))); }

// The lines of a text split at line feeds, a carriage return before the feed
// belonging to the break.
static std::vector<std::u32string_view> text_lines(std::u32string_view text)
{
    // The views point into `text`, so the caller must keep the decoded string alive while it uses
    // them.
    std::vector<std::u32string_view> lines;
    size_t start = 0;
    // The test is <= so that the part after the last line feed is a line too: "a\n" gives "a" and
    // an empty line, and an empty text gives one empty line.
    while (start <= text.size()) {
        auto end = text.find(U'\n', start);
        if (end == std::u32string_view::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == U'\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string sanitize_tts_text(std::string_view text)
{
    // Held in a named variable because text_lines returns views into it.
    auto characters = utf8_to_code_points(text);
    std::u32string joined;
    for (auto line : text_lines(characters)) {
        auto stripped = strip_marker(line);
        if (!trim_white_space(stripped).empty())
            joined += stripped;
    }
    return code_points_to_utf8(trim_white_space(joined));
}

static bool is_hard_delimiter(char32_t c)
{
    // The ASCII full stop is in neither delimiter set, so "3.14" is not taken for a sentence end.
    static constexpr std::u32string_view hard = U"。！？!?；;\n";
    return hard.find(c) != std::u32string_view::npos;
}

static bool is_soft_delimiter(char32_t c)
{
    // The space counts as a pause, which lets text in spaced scripts be cut between words when no
    // sentence end is in the window.
    static constexpr std::u32string_view soft = U"，,、：: ";
    return soft.find(c) != std::u32string_view::npos;
}

// Characters collect in a buffer that is cut each time it reaches max_chars; what lies behind the
// cut opens the next window. With max_chars 5, "你好。世界很大" fills the buffer with "你好。世界", is cut at
// 3, and gives "你好。" and "世界很大".
std::vector<std::string> split_tts_text(std::string_view text, size_t max_chars)
{
    max_chars = std::max<size_t>(max_chars, 1);
    auto characters = utf8_to_code_points(text);
    std::u32string joined;
    // List markers are not touched here; a caller that wants them gone runs sanitize_tts_text
    // first.
    for (auto line : text_lines(characters))
        joined += trim_white_space(line);

    std::vector<std::string> chunks;
    if (joined.empty())
        return chunks;
    if (joined.size() <= max_chars) {
        chunks.push_back(code_points_to_utf8(joined));
        return chunks;
    }

    // Only characters not yet put into a chunk are held, and their number stays below max_chars
    // between steps because every cut removes at least one.
    std::u32string buffer;
    // Cut points are buffer lengths just after a delimiter; 0 means none.
    size_t hard_cut = 0;
    size_t soft_cut = 0;
    // Trims each part and drops blank ones, so a window of nothing but white space adds no chunk.
    auto push = [&](std::u32string_view part) {
        auto trimmed = trim_white_space(part);
        if (!trimmed.empty())
            chunks.push_back(code_points_to_utf8(trimmed));
    };
    for (char32_t c : joined) {
        buffer += c;
        if (is_hard_delimiter(c))
            hard_cut = buffer.size();
        else if (is_soft_delimiter(c))
            soft_cut = buffer.size();
        // The buffer only ever holds characters, so its length is the count.
        if (buffer.size() < max_chars)
            continue;
        // A sentence end wins even when a pause lies closer to the limit. With neither, the whole
        // buffer goes, which splits a long unbroken run at exactly max_chars.
        size_t cut = hard_cut ? hard_cut : soft_cut ? soft_cut : buffer.size();
        push(std::u32string_view(buffer).substr(0, cut));
        size_t rest = cut;
        while (rest < buffer.size() && is_unicode_white_space(buffer[rest]))
            ++rest;
        buffer.erase(0, rest);
        // Both cut points are lengths of the buffer before the erase; kept, they would point at
        // the wrong characters or past the end.
        hard_cut = 0;
        soft_cut = 0;
    }
    push(buffer);
    return chunks;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

static std::optional<size_t> chunk_budget_in(const Json* object)
{
    const Json* value = json_member(object, "chunkMaxChars");
    // A present chunkMaxChars decides even when it is unusable.
    if (!value)
        value = json_member(object, "longTextChunkMaxChars");
    if (!value)
        return std::nullopt;
    // The cap is applied before the cast, so a huge value cannot wrap to a small one where size_t
    // is narrower than 64 bits.
    if (value->is_number_unsigned())
        return static_cast<size_t>(std::min<uint64_t>(value->get<uint64_t>(), 2000));
    // Non-negative integers stored as signed are accepted as well; negative numbers, fractions and
    // strings leave no budget.
    if (value->is_number_integer() && value->get<int64_t>() >= 0)
        return static_cast<size_t>(std::min<int64_t>(value->get<int64_t>(), 2000));
    return std::nullopt;
}

size_t tts_chunk_max_chars(const Json& config, const Json* param)
{
    // An unusable value in `param` counts as no value, so `config` is asked next.
    auto budget = chunk_budget_in(param);
    if (!budget)
        budget = chunk_budget_in(&config);
    if (!budget)
        return default_chunk_max_chars;
    // Zero is a usable value and becomes 80, not the default of 300; a request for 5000 becomes
    // 2000.
    return std::clamp<size_t>(*budget, 80, 2000);
}

AudioPostProcessPreset parse_post_process_preset(const Json& config, const Json* param)
{
    // The request's postProcess object replaces the configured one whole: a preset missing from it
    // is not filled in from `config`.
    const Json* settings = json_member(param, "postProcess");
    if (!settings)
        settings = json_member(&config, "postProcess");
    if (!settings)
        return AudioPostProcessPreset::Off;
    // Only a boolean false switches processing off here. A true does not switch it on by itself,
    // since without a preset string the name stays "off".
    if (auto* enabled = json_member(settings, "enabled"); enabled && enabled->is_boolean() && !enabled->get<bool>())
        return AudioPostProcessPreset::Off;
    std::string name = "off";
    if (auto* preset = json_member(settings, "preset"); preset && preset->is_string())
        name = to_lower_ascii(preset->get_ref<const std::string&>());
    if (name == "off" || name == "none")
        return AudioPostProcessPreset::Off;
    if (name == "standard" || name == "normal")
        return AudioPostProcessPreset::Standard;
    if (name == "strong" || name == "aggressive")
        return AudioPostProcessPreset::Strong;
    // Every other name lands here, so a misspelt preset gives Gentle, while a missing one gives
    // Off.
    return AudioPostProcessPreset::Gentle;
}

std::string_view preset_name(AudioPostProcessPreset preset)
{
    switch (preset) {
    case AudioPostProcessPreset::Off:
        return "Off";
    case AudioPostProcessPreset::Gentle:
        return "Gentle";
    case AudioPostProcessPreset::Standard:
        return "Standard";
    case AudioPostProcessPreset::Strong:
        return "Strong";
    }
    return "Off";
}

// ffmpeg applies the filters from left to right: de-essing, low-pass, boosts at 150 and 300 Hz, a
// cut at 4000 Hz, compression, then loudness. From Gentle to Strong the low-pass falls from 12000
// to 10000 Hz and the compression ratio rises from 3 to 5. The loudnorm settings are the same in
// all three and come last, so the loudness target does not depend on the preset.
std::string_view preset_filter_chain(AudioPostProcessPreset preset)
{
    switch (preset) {
    case AudioPostProcessPreset::Off:
        return "";
    case AudioPostProcessPreset::Gentle:
        return "deesser=i=0.6:m=0.8:f=0.55,lowpass=f=12000,equalizer=f=150:t=q:w=1:g=2,equalizer=f=300:t=q:w=1:g=3,"
               "equalizer=f=4000:t=q:w=1:g=-2,acompressor=threshold=-18dB:ratio=3:attack=5:release=80,loudnorm=I=-16:TP=-1.5:LRA=11";
    case AudioPostProcessPreset::Standard:
        return "deesser=i=0.75:m=0.85:f=0.55,lowpass=f=11000,equalizer=f=150:t=q:w=1:g=3,equalizer=f=300:t=q:w=1:g=4,"
               "equalizer=f=4000:t=q:w=1:g=-3,acompressor=threshold=-16dB:ratio=4:attack=5:release=80,loudnorm=I=-16:TP=-1.5:LRA=11";
    case AudioPostProcessPreset::Strong:
        return "deesser=i=0.85:m=0.9:f=0.6,lowpass=f=10000,equalizer=f=150:t=q:w=1:g=4,equalizer=f=300:t=q:w=1:g=5,"
               "equalizer=f=4000:t=q:w=1:g=-4,acompressor=threshold=-14dB:ratio=5:attack=5:release=80,loudnorm=I=-16:TP=-1.5:LRA=11";
    }
    return "";
}

// An empty or blank string counts as found and is returned untrimmed, unlike in
// first_non_blank_string.
std::string config_string_or(const Json& value, std::string_view key, std::string_view fallback)
{
    auto* found = json_member(&value, key);
    if (found && found->is_string())
        return found->get<std::string>();
    return std::string(fallback);
}

// The order of `keys` is their priority; a value that is missing, blank or not a string passes the
// turn to the next key. The fallback is returned as given, without trimming.
std::string first_non_blank_string(const Json& value, std::initializer_list<std::string_view> keys, std::string_view fallback)
{
    for (auto key : keys) {
        auto* found = json_member(&value, key);
        if (!found || !found->is_string())
            continue;
        auto trimmed = trim_text(found->get_ref<const std::string&>());
        if (!trimmed.empty())
            return trimmed;
    }
    return std::string(fallback);
}

// ---------------------------------------------------------------------------
// Audio data
// ---------------------------------------------------------------------------

bool looks_like_audio(std::string_view bytes)
{
    auto starts = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
    if (starts("ID3") || starts("\xFF\xFB") || starts("\xFF\xF3") || starts("\xFF\xF2") || starts("RIFF") || starts("OggS") || starts("fLaC"))
        return true;
    // MP4-family files carry "ftyp" behind a size field, not at the very start, so it is searched
    // for at offsets 0 to 63. The second condition keeps four whole bytes in reach and ends the
    // loop at once for shorter input.
    for (size_t offset = 0; offset <= 63 && offset + 4 <= bytes.size(); ++offset) {
        if (bytes.substr(offset, 4) == "ftyp")
            return true;
    }
    return false;
}

// Unusable elements are left out, not replaced by zero, so later values move up: [1, "x", -2, 300]
// gives 1 and 300, which json_bytes turns into the bytes 01 and 2C.
std::vector<uint64_t> json_byte_values(const Json& array)
{
    std::vector<uint64_t> values;
    if (!array.is_array())
        return values;
    values.reserve(array.size());
    for (auto& element : array) {
        if (element.is_number_unsigned())
            values.push_back(element.get<uint64_t>());
        else if (element.is_number_integer() && element.get<int64_t>() >= 0)
            values.push_back(static_cast<uint64_t>(element.get<int64_t>()));
    }
    return values;
}

std::string json_bytes(const Json& array)
{
    auto values = json_byte_values(array);
    std::string bytes(values.size(), '\0');
    for (size_t i = 0; i < values.size(); ++i)
        bytes[i] = static_cast<char>(values[i] & 0xFF);
    return bytes;
}

// Moves a chunk's own word times onto a longer timeline, working on copies so that `words` and the
// other fields of each record stay as they are.
Json shift_word_times(const Json& words, double offset)
{
    Json shifted = Json::array();
    if (!words.is_array())
        return shifted;
    for (auto& word : words) {
        if (!word.is_object())
            continue;
        Json moved = word;
        for (const char* key : { "start", "end" }) {
            auto found = moved.find(key);
            // A start of 0.1234 moved by 2.5 gives 2.6234, which is stored as 2.623. A missing or
            // non-numeric time is left alone.
            if (found != moved.end() && found->is_number())
                *found = std::round((found->get<double>() + offset) * 1000.0) / 1000.0;
        }
        shifted.push_back(std::move(moved));
    }
    return shifted;
}

std::string tool_failure_message(std::string_view label, const fs::path& program, std::string_view stderr_bytes)
{
    std::string detail;
    size_t kept = 0;
    for (auto& raw : split(to_valid_utf8(stderr_bytes), '\n')) {
        std::string_view line = raw;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The library version lines belong to the banner too: kept, they
        // would fill the message and push the actual error out of it.
        if (trim_text(line).empty() || is_ffmpeg_banner_line(line))
            continue;
        detail += line;
        // Only kept lines count, so banner and blank lines do not use up the eight.
        if (++kept == 8)
            break;
    }
    return fmt::format("{} failed with {}{}", label, to_valid_utf8(program.string()), detail.empty() ? "" : ": " + detail);
}

// ---------------------------------------------------------------------------
// Finishing with ffmpeg
// ---------------------------------------------------------------------------

Result<void> merge_tts_audio_files(const fs::path& ffmpeg, const std::vector<fs::path>& files, const fs::path& output)
{
    if (files.empty())
        return Error("No TTS audio chunks to merge");
    std::error_code error;
    if (files.size() == 1) {
        fs::copy_file(files[0], output, fs::copy_options::overwrite_existing, error);
        if (error)
            return Error("Failed to copy single TTS chunk: " + error.message());
        return {};
    }

    // The list lies beside the output under its stem: "a.mp3" gives "a.concat.txt". Merges running
    // at the same time therefore need outputs with different stems.
    auto list_path = fs::path(output).replace_extension("concat.txt");
    std::string list;
    for (auto& file : files) {
        auto text = path_to_slash_string(file);
        // The concat demuxer reads one entry a line: a line break in a path
        // would start an entry of its own choosing.
        if (text.find_first_of("\r\n") != std::string::npos)
            return Error("Failed to write TTS concat list: a chunk path contains a line break");
        std::string quoted;
        // Inside single quotes the list format has no escape, so a quote closes the string, adds
        // an escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        if (!list.empty())
            list += '\n';
        list += "file '" + quoted + "'";
    }
    {
        std::ofstream stream(list_path, std::ios::binary | std::ios::trunc);
        stream << list;
        // Closing before the check brings out errors that appear only when the buffer is flushed,
        // and ffmpeg must find the whole list on disk.
        stream.close();
        if (!stream)
            return Error("Failed to write TTS concat list: " + std::string(std::strerror(errno)));
    }

    auto command = hidden_command(ffmpeg);
    // "-safe 0" lets the list name absolute paths. "-c copy" joins the streams without encoding
    // them again, so the chunks must share codec and stream parameters.
    command.arguments = { "-y", "-f", "concat", "-safe", "0", "-i", list_path.string(), "-c", "copy", output.string() };
    auto run = run_child_to_end(std::move(command));
    if (run.is_error())
        return Error("Failed to start FFmpeg for TTS merge: " + run.error().message);
    // Comes before the status check so that a failed merge leaves no list behind; an error in
    // removing it is ignored.
    fs::remove(list_path, error);
    if (run.value().status != 0)
        return Error(tool_failure_message("TTS audio merge", ffmpeg, run.value().stderr_bytes));
    return {};
}

// The extension is kept because ffmpeg picks the output format by it: "a.wav" gives "a.post.wav",
// and a name without one is treated as mp3. Staying in the same folder lets the later rename
// replace the original without a copy across file systems.
fs::path post_process_temporary_path(const fs::path& file)
{
    auto stem = file.stem().string();
    auto extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    return file.parent_path() / fmt::format("{}.post.{}", stem.empty() ? "audio" : stem, extension.empty() ? "mp3" : extension);
}

std::vector<std::string> post_process_arguments(const fs::path& file, const fs::path& temporary, AudioPostProcessPreset preset)
{
    // The output rate is set explicitly because loudnorm can hand on audio resampled to 192 kHz.
    // WAV stays 16-bit PCM; for other types ffmpeg chooses the codec by the extension.
    std::vector<std::string> arguments = { "-y", "-i", file.string(), "-af", std::string(preset_filter_chain(preset)) };
    if (to_lower_ascii(file.extension().string()) == ".wav")
        arguments.insert(arguments.end(), { "-ar", "48000", "-c:a", "pcm_s16le" });
    else
        arguments.insert(arguments.end(), { "-ar", "44100", "-b:a", "192k" });
    arguments.push_back(temporary.string());
    return arguments;
}

Result<void> post_process_audio(const fs::path& ffmpeg, const fs::path& file, AudioPostProcessPreset preset)
{
    if (preset == AudioPostProcessPreset::Off)
        return {};
    // ffmpeg cannot write to the file it is reading, so the result goes to a temporary file that
    // takes the original's place only after a clean exit.
    auto temporary = post_process_temporary_path(file);
    log::info(log_target, "[Audio PostProcess] applying preset {} to {}", preset_name(preset), file.string());
    auto command = hidden_command(ffmpeg);
    command.arguments = post_process_arguments(file, temporary, preset);
    auto run = run_child_to_end(std::move(command));
    if (run.is_error())
        return Error("Failed to start FFmpeg for audio post-process: " + run.error().message);
    std::error_code error;
    if (run.value().status != 0) {
        fs::remove(temporary, error);
        log::warn(log_target, "[Audio PostProcess] failed, keeping original: {}",
            tool_failure_message("Audio post-process", ffmpeg, run.value().stderr_bytes));
        // The result is a success although nothing was processed, so a caller learns of the
        // failure only from the log.
        return {};
    }
    fs::rename(temporary, file, error);
    if (error)
        return Error("Failed to replace audio after post-process: " + error.message());
    log::info(log_target, "[Audio PostProcess] done, preset: {}", preset_name(preset));
    return {};
}

// The estimate is never zero: 12 characters give 2.4 seconds, and an empty text gives 0.2.
double measured_or_estimated_duration(const fs::path& ffprobe, const fs::path& file, std::string_view text)
{
    auto measured = measure_media_duration(ffprobe, file);
    if (measured.has_value())
        return measured.value();
    return static_cast<double>(std::max<size_t>(1, character_count(text))) / 5.0;
}

uint64_t file_size_or_zero(const fs::path& file)
{
    std::error_code error;
    // The overload with an error code does not throw, so a missing file simply gives 0.
    auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

std::string output_file_name(std::string_view prefix, std::string_view extension)
{
    return fmt::format("{}-{}.{}", prefix, random_uuid_simple(), extension);
}

// Each call draws a new UUID, so the parts of one speech share no identifier in their names and
// the caller must keep the list of paths. The index is padded to three digits, 7 giving "007", and
// grows wider from 1000 on.
std::string part_file_name(std::string_view prefix, size_t index, std::string_view extension)
{
    return fmt::format("{}-{}-part-{:03}.{}", prefix, random_uuid_simple(), index, extension);
}

Json chunk_entry(size_t index, const fs::path& file, double start, double duration, const std::string& text)
{
    // Both filePath and audioUrl carry this file URL, so a reader of filePath must not take it for
    // a plain path. The size is read now, so the file must already be complete.
    auto url = path_to_file_url(file);
    return Json { { "index", index }, { "filePath", url }, { "audioUrl", url }, { "start", start }, { "duration", duration }, { "text", text },
        { "fileSize", file_size_or_zero(file) } };
}

}
