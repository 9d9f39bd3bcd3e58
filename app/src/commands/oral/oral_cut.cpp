// What the word-based cut keeps, and subtitles that follow the kept words on
// the timeline of the cut video.

#include "oral_pipeline.h"

#include <algorithm>
#include <base/strings.h>
#include <cmath>
#include <commands/user/library_support.h>
#include <compare>
#include <fmt/format.h>
#include <limits>

namespace vorlane {

// Joins neighbouring kept words into runs, widens each run by the buffer, then sorts and merges
// what overlaps. Words at 0–1, 1.05–2 and 3–4 with a buffer of 0.1 in a 10 s video give 0–2.1 and
// 2.9–4.1. The result is in ascending order without overlaps, which the output time map builds on.
std::vector<TimeRange> kept_word_ranges(const std::vector<OralWord>& words, const std::set<uint64_t>& deleted, double keep_buffer_seconds,
    double duration)
{
    std::vector<TimeRange> raw;
    std::optional<TimeRange> open;
    for (size_t index = 0; index < words.size(); ++index) {
        auto& word = words[index];
        if (deleted.contains(index)) {
            if (open)
                raw.push_back(*open);
            open.reset();
            continue;
        }
        // Kept words up to 0.1 s apart play on without a cut between them.
        if (open && word.start <= open->end + 0.1) {
            // The larger end wins, so a word lying inside the one before it cannot shorten the
            // run.
            open->end = std::max(open->end, word.end);
            continue;
        }
        if (open)
            raw.push_back(*open);
        open = TimeRange { word.start, word.end };
    }
    if (open)
        raw.push_back(*open);

    // A negative buffer counts as none, so it cannot trim the words themselves.
    double margin = std::max(keep_buffer_seconds, 0.0);
    for (auto& range : raw)
        range = { std::max(range.start - margin, 0.0), std::min(range.end + margin, duration) };
    // strong_order ranks NaN too, where a plain < would break the ordering the sort requires.
    std::stable_sort(raw.begin(), raw.end(), [](const TimeRange& a, const TimeRange& b) { return std::strong_order(a.start, b.start) < 0; });

    std::vector<TimeRange> merged;
    for (auto& range : raw) {
        // This also drops runs past the end of the video: a word at 12–13 in a 10 s video is
        // clamped to an end of 10, which gives a negative length.
        if (range.end - range.start <= 0.05)
            continue;
        if (!merged.empty() && range.start <= merged.back().end + 0.001) {
            merged.back().end = std::max(merged.back().end, range.end);
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

// Each offset is the summed length of the ranges before it: 2–5 and 8–10 get the offsets 0 and 3.
std::vector<OutputMapEntry> output_time_map(const std::vector<TimeRange>& ranges)
{
    std::vector<OutputMapEntry> map;
    double offset = 0;
    for (auto& range : ranges) {
        map.push_back({ range.start, range.end, offset });
        offset += range.end - range.start;
    }
    return map;
}

// With the ranges 2–5 and 8–10, source time 9 maps to 3 + (9 - 8) = 4, while 6 was cut out and
// gives nothing. The first matching entry wins.
std::optional<double> map_to_output_time(double source_time, const std::vector<OutputMapEntry>& map)
{
    for (auto& entry : map)
        if (source_time + 0.000001 >= entry.start && source_time <= entry.end + 0.000001)
            return entry.offset + std::max(source_time - entry.start, 0.0);
    return std::nullopt;
}

std::vector<SubtitleCue> build_subtitle_cues(const std::vector<OralWord>& words, const std::set<uint64_t>& deleted,
    const std::vector<OutputMapEntry>& map)
{
    static constexpr std::string_view cue_ends[] = { "。", "！", "？", "!", "?", "；", ";" };
    std::vector<SubtitleCue> cues;
    std::optional<SubtitleCue> open;
    // Read only while a cue is open, and by then a word has set it, so the starting 0 is never
    // compared.
    double previous_end = 0;
    for (size_t index = 0; index < words.size(); ++index) {
        auto& word = words[index];
        if (deleted.contains(index) || word.is_gap || library::trim_unicode(word.text).empty())
            continue;
        // A word whose start was cut away gets no subtitle. If only its end was cut away, it is
        // shown for 0.05 s.
        auto start = map_to_output_time(word.start, map);
        if (!start)
            continue;
        double st = *start;
        double en = map_to_output_time(word.end, map).value_or(st + 0.05);
        en = std::max(en, st + 0.02);
        // A pause above 0.35 s on the output timeline, or a text that would pass 24 characters,
        // starts a new cue with this word. A single word longer than that still goes in whole.
        if (!open) {
            open = SubtitleCue { st, en, word.text };
        } else if (st - previous_end > 0.35 || library::utf8_length(open->text) + library::utf8_length(word.text) > 24) {
            cues.push_back(std::move(*open));
            open = SubtitleCue { st, en, word.text };
        } else {
            open->text += word.text;
            open->end = en;
            bool closes = std::any_of(std::begin(cue_ends), std::end(cue_ends), [&](std::string_view mark) { return word.text.find(mark) != std::string::npos; });
            if (closes) {
                cues.push_back(std::move(*open));
                // Moving the cue out leaves the optional engaged, so it must be reset for the next
                // word to open a new cue.
                open.reset();
            }
        }
        previous_end = en;
    }
    if (open)
        cues.push_back(std::move(*open));
    return cues;
}

// 3725.5 seconds becomes 01:02:05,500.
std::string format_srt_time(double seconds)
{
    // fmax, unlike std::max, turns NaN into 0.
    double rounded = std::round(std::fmax(seconds, 0.0) * 1000.0);
    // Converting a double of 2^64 or more to an integer is undefined, so such values are capped
    // first.
    uint64_t ms = rounded >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(rounded);
    return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms % 3600000 / 60000, ms % 60000 / 1000, ms % 1000);
}

// Cues are numbered from 1, and the blank line after each one ends its block.
std::string srt_text(const std::vector<SubtitleCue>& cues)
{
    std::string text;
    for (size_t i = 0; i < cues.size(); ++i)
        text += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, format_srt_time(cues[i].start), format_srt_time(cues[i].end), cues[i].text);
    return text;
}

// "clips/talk.v2.mp4" gives "talk.v2", since only the last extension goes. ".mp4" keeps its dot
// because nothing stands before it. A name with nothing usable left falls back to a fixed title.
std::string oral_output_stem(std::string_view original_name)
{
    // The last component only, so a name can never lead out of the chosen folder.
    std::string_view name = original_name;
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return "口播视频";
    std::string stem(name);
    if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
        stem.resize(dot);
    if (library::trim_unicode(stem).empty())
        return "口播视频";
    return stem;
}

}
