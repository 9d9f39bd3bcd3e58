// The search for short sound effects in a recording: speech ranges and the
// pauses between them, the level envelope of the 16 kHz waveform, bursts in
// the pauses or the loudest isolated peaks, and the clean-up against the
// detected silences.

#include "audio_extractor.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <commands/user/json_helpers.h>
#include <cstring>

namespace vorlane {

// The recognition items may nest sentences in sentences; deeper than this
// is no transcript, and the walk stops descending there.
static constexpr int max_speech_nesting = 16;

static std::optional<double> number_in_text(const std::string& text)
{
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+')
        return std::nullopt;
    double value = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (failure != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<double> read_time_field(const Json& object, std::span<const std::string_view> keys, double total)
{
    std::optional<double> found;
    for (auto key : keys) {
        auto* value = json_member(object, key);
        if (!value)
            continue;
        if (value->is_number()) {
            found = value->get<double>();
            break;
        }
        if (value->is_string()) {
            if (auto number = number_in_text(value->get_ref<const std::string&>())) {
                found = number;
                break;
            }
        }
    }
    if (!found)
        return std::nullopt;
    double v = *found;
    // Times beyond the file are milliseconds; so is anything above 10000
    // (a file longer than 9995 s with times in seconds is rare enough).
    if (total > 0 && v > total + 5)
        return v / 1000;
    if (v > 10000)
        return v / 1000;
    return v;
}

static bool add_timed_range(const Json& item, double total, std::vector<TimeRange>& ranges)
{
    auto start = read_time_field(item, speech_start_keys, total);
    auto end = read_time_field(item, speech_end_keys, total);
    if (!start || !end || !(*end > *start))
        return false;
    ranges.push_back({ std::max(*start, 0.0), std::min(*end, total) });
    return true;
}

static void collect_items(const Json& items, double total, int depth, std::vector<TimeRange>& ranges)
{
    for (auto& item : items) {
        size_t before = ranges.size();
        if (auto* words = json_member(item, "words"); words && words->is_array())
            for (auto& word : *words)
                add_timed_range(word, total, ranges);
        if (auto* sentences = json_member(item, "sentences"); sentences && sentences->is_array() && depth < max_speech_nesting)
            collect_items(*sentences, total, depth + 1, ranges);
        if (ranges.size() == before)
            add_timed_range(item, total, ranges);
    }
}

std::vector<TimeRange> collect_speech_ranges(const Json& values, double total)
{
    std::vector<TimeRange> ranges;
    if (values.is_array())
        collect_items(values, total, 0, ranges);
    std::stable_sort(ranges.begin(), ranges.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
    std::vector<TimeRange> merged;
    for (auto& range : ranges) {
        if (!merged.empty() && range.start <= merged.back().end + 0.02) {
            merged.back().end = std::max(merged.back().end, range.end);
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

std::vector<TimeRange> gaps_between_ranges(const std::vector<TimeRange>& ranges, double total, double minimum_gap, double guard)
{
    std::vector<TimeRange> gaps;
    double last = 0;
    for (auto& range : ranges) {
        double gap_start = last + guard;
        double gap_end = range.start - guard;
        if (gap_end - gap_start >= minimum_gap)
            gaps.push_back({ std::max(gap_start, 0.0), std::min(gap_end, total) });
        last = std::max(last, range.end);
    }
    double gap_start = last + guard;
    if (total - gap_start >= minimum_gap)
        gaps.push_back({ std::max(gap_start, 0.0), total });
    return gaps;
}

double median_value(std::vector<float> values)
{
    if (values.empty())
        return 0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double total_range_seconds(const std::vector<TimeRange>& ranges)
{
    double sum = 0;
    for (auto& range : ranges)
        sum += std::max(range.end - range.start, 0.0);
    return sum;
}

EffectSearchPlan plan_effect_search(const std::vector<TimeRange>& speech, bool has_speech_input, double total, const EffectSearchSettings& settings)
{
    EffectSearchPlan plan;
    auto choose = [&](std::string mode, std::vector<TimeRange> ranges) {
        if (ranges.empty())
            return false;
        plan.mode = std::move(mode);
        plan.ranges = std::move(ranges);
        plan.used_asr_gaps = has_speech_input;
        return true;
    };
    auto strict = gaps_between_ranges(speech, total, settings.min_gap, settings.speech_guard);
    if (choose("asr_strict_gap", strict))
        return plan;
    if (has_speech_input) {
        double relaxed_gap = std::min(settings.min_gap, std::max(0.5 * settings.min_effect, 0.04));
        if (choose("asr_relaxed_gap", gaps_between_ranges(speech, total, relaxed_gap, 0)))
            return plan;
        if (speech.size() >= 2) {
            double half = std::max({ 0.5 * std::max(settings.target, std::min(settings.max_effect, 0.6)), 0.5 * settings.min_effect, 0.12 });
            std::vector<TimeRange> windows;
            for (size_t i = 0; i + 1 < speech.size(); ++i) {
                auto& a = speech[i];
                auto& b = speech[i + 1];
                double centre = a.end < b.start ? (a.end + b.start) / 2 : std::max(a.end, b.start);
                TimeRange window { std::max(centre - half, 0.0), std::min(centre + half, total) };
                if (window.end - window.start >= settings.min_effect)
                    windows.push_back(window);
            }
            if (choose("asr_boundary_window", windows))
                return plan;
        }
        if (total > 0) {
            double length = std::min(total, std::max(settings.min_effect, std::min(settings.max_effect, std::max(settings.target, 0.38))));
            std::vector<TimeRange> windows { { 0, length } };
            if (total > settings.min_effect + length)
                windows.push_back({ std::max(total - length, 0.0), total });
            if (choose("asr_edge_window", windows))
                return plan;
        }
    }
    plan.mode = "global_peak";
    plan.ranges = strict;
    plan.used_asr_gaps = false;
    return plan;
}

// ---------------------------------------------------------------------------
// The level envelope
// ---------------------------------------------------------------------------

LevelEnvelope::LevelEnvelope(size_t step)
    : m_step(std::max<size_t>(step, 1))
{
}

void LevelEnvelope::feed(std::string_view bytes)
{
    if (!m_partial.empty()) {
        size_t needed = sizeof(float) - m_partial.size();
        size_t taken = std::min(needed, bytes.size());
        m_partial.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (m_partial.size() < sizeof(float))
            return;
        float sample = 0;
        uint32_t bits = 0;
        std::memcpy(&bits, m_partial.data(), sizeof bits);
        if constexpr (std::endian::native == std::endian::big)
            bits = __builtin_bswap32(bits);
        std::memcpy(&sample, &bits, sizeof sample);
        m_partial.clear();
        feed_samples({ &sample, 1 });
    }
    size_t whole = bytes.size() / sizeof(float);
    float block[4096];
    for (size_t done = 0; done < whole;) {
        size_t count = std::min(whole - done, std::size(block));
        std::memcpy(block, bytes.data() + done * sizeof(float), count * sizeof(float));
        if constexpr (std::endian::native == std::endian::big)
            for (size_t i = 0; i < count; ++i)
                block[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(block[i])));
        feed_samples({ block, count });
        done += count;
    }
    m_partial.assign(bytes.substr(whole * sizeof(float)));
}

void LevelEnvelope::feed_samples(std::span<const float> samples)
{
    m_window.insert(m_window.end(), samples.begin(), samples.end());
    m_sample_count += samples.size();
    take_frames();
}

void LevelEnvelope::take_frames()
{
    while (m_next_frame + level_frame_samples <= m_window_start + m_window.size()) {
        auto* first = m_window.data() + (m_next_frame - m_window_start);
        double sum = 0;
        for (size_t i = 0; i < level_frame_samples; ++i)
            sum += static_cast<double>(first[i]) * first[i];
        m_frames.push_back({ static_cast<float>(std::sqrt(sum / level_frame_samples)), static_cast<double>(m_next_frame) / waveform_rate });
        m_next_frame += m_step;
    }
    // Only the samples of frames still to come are kept.
    auto done = std::min<uint64_t>(m_next_frame - m_window_start, m_window.size());
    if (done >= 8192) {
        m_window.erase(m_window.begin(), m_window.begin() + static_cast<std::ptrdiff_t>(done));
        m_window_start += done;
    }
}

// ---------------------------------------------------------------------------
// Candidates
// ---------------------------------------------------------------------------

static std::vector<float> levels_of(const std::vector<LevelFrame>& frames)
{
    std::vector<float> levels;
    levels.reserve(frames.size());
    for (auto& frame : frames)
        levels.push_back(frame.level);
    return levels;
}

static bool within_effect_length(double length, const EffectSearchSettings& settings)
{
    return length >= settings.min_effect && length <= settings.max_effect;
}

std::vector<EffectSegment> search_ranges_for_effects(const std::vector<LevelFrame>& frames, uint64_t sample_count,
    const std::vector<TimeRange>& ranges, double total, const EffectSearchSettings& settings)
{
    std::vector<EffectSegment> candidates;
    if (sample_count == 0 || total <= 0 || frames.size() < 3)
        return candidates;
    auto levels = levels_of(frames);
    double smallest = std::max(static_cast<double>(*std::min_element(levels.begin(), levels.end())), 0.0001);
    double threshold = std::max({ 2.5 * median_value(levels), 4 * smallest, 0.01 });
    size_t last_frame = frames.size() - 1;

    for (auto& range : ranges) {
        // The frames of the range are consecutive: [first, end).
        auto first = static_cast<size_t>(
            std::lower_bound(frames.begin(), frames.end(), range.start, [](const LevelFrame& f, double t) { return f.time < t; }) - frames.begin());
        auto end = static_cast<size_t>(
            std::upper_bound(frames.begin(), frames.end(), range.end, [](double t, const LevelFrame& f) { return t < f.time; }) - frames.begin());
        size_t i = first;
        while (i < end) {
            if (frames[i].level < threshold) {
                ++i;
                continue;
            }
            size_t run_start = i;
            while (i < end && frames[i].level >= threshold)
                ++i;
            size_t run_end = i - 1;
            if (frames[run_end].time - frames[run_start].time < 0.04)
                continue;
            size_t peak = run_start;
            for (size_t k = run_start + 1; k <= run_end; ++k)
                if (frames[k].level > frames[peak].level)
                    peak = k;
            double peak_level = frames[peak].level;
            double floor = std::max(0.05 * peak_level, 2 * smallest);
            size_t back = peak;
            while (back > 0 && !(frames[back].time <= range.start || frames[back].level <= floor))
                --back;
            size_t forward = peak;
            while (forward < last_frame && !(frames[forward].time >= range.end || frames[forward].level <= floor))
                ++forward;
            double start = std::max({ frames[back].time, range.start, 0.0 });
            double stop = std::min({ frames[forward].time + 0.02, range.end, total });
            if (within_effect_length(stop - start, settings))
                candidates.push_back({ start, stop, frames[peak].level, frames[peak].time });
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const EffectSegment& a, const EffectSegment& b) { return a.score > b.score; });
    if (candidates.size() > settings.segment_limit)
        candidates.resize(settings.segment_limit);
    std::stable_sort(candidates.begin(), candidates.end(), [](const EffectSegment& a, const EffectSegment& b) { return a.start < b.start; });
    return candidates;
}

std::vector<LevelFrame> global_level_peaks(const std::vector<LevelFrame>& frames, uint64_t sample_count, double total,
    const EffectSearchSettings& settings)
{
    std::vector<LevelFrame> peaks;
    if (sample_count == 0 || total <= 0 || frames.size() < 3)
        return peaks;
    auto levels = levels_of(frames);
    double largest = *std::max_element(levels.begin(), levels.end());
    double threshold = std::max({ 4 * median_value(levels), 0.28 * largest, 0.015 });
    double separation = std::max({ settings.target, settings.max_effect, 0.35 });
    for (size_t i = 1; i + 1 < frames.size(); ++i) {
        auto& frame = frames[i];
        if (frame.level < threshold || frame.level < frames[i - 1].level || frame.level < frames[i + 1].level)
            continue;
        if (!peaks.empty() && frame.time - peaks.back().time < separation) {
            if (frame.level > peaks.back().level)
                peaks.back() = frame;
            continue;
        }
        peaks.push_back(frame);
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const LevelFrame& a, const LevelFrame& b) { return a.level > b.level; });
    if (peaks.size() > settings.segment_limit)
        peaks.resize(settings.segment_limit);
    std::stable_sort(peaks.begin(), peaks.end(), [](const LevelFrame& a, const LevelFrame& b) { return a.time < b.time; });
    return peaks;
}

std::optional<EffectSegment> peak_to_segment(const LevelFrame& peak, double total, const EffectSearchSettings& settings)
{
    double clip = std::min(std::clamp(settings.target, settings.min_effect, settings.max_effect), total);
    double lead_in = std::min(0.25 * clip, 0.03);
    double s = peak.time - lead_in;
    TimeRange range;
    if (s < 0)
        range = { 0, std::min(clip, total) };
    else if (s + clip > total)
        range = { std::max(total - clip, 0.0), total };
    else
        range = { s, s + clip };
    if (range.end - range.start < settings.min_effect)
        return std::nullopt;
    return EffectSegment { range.start, range.end, peak.level, peak.time };
}

std::vector<EffectSegment> island_segments(const std::vector<TimeRange>& silences, double total, const EffectSearchSettings& settings)
{
    std::vector<EffectSegment> islands;
    auto add = [&](double start, double end) {
        if (islands.size() < settings.segment_limit)
            islands.push_back({ start, end, 0, (start + end) / 2 });
    };
    double last = 0;
    for (auto& [a, b] : silences) {
        double island_end = std::max(a, last);
        if (within_effect_length(island_end - last, settings))
            add(std::max(last - settings.padding, 0.0), std::min(island_end + settings.padding, total));
        last = std::max(b, last);
    }
    if (total > last && within_effect_length(total - last, settings))
        add(std::max(last - settings.padding, 0.0), total);
    return islands;
}

std::vector<EffectSegment> tighten_to_silences(const std::vector<EffectSegment>& segments, const std::vector<TimeRange>& silences,
    const EffectSearchSettings& settings)
{
    std::vector<EffectSegment> kept;
    for (auto segment : segments) {
        double start = segment.start;
        double end = segment.end;
        double new_start = start;
        std::optional<double> new_end;
        for (auto& [a, b] : silences) {
            if (new_start < b && b < end - 0.02)
                new_start = std::min(b + settings.padding, end);
            if (end > a && a > new_start + settings.min_effect) {
                new_end = std::max(a - settings.padding, new_start);
                break;
            }
        }
        double tightened_end = new_end.value_or(end);
        if (tightened_end - new_start >= settings.min_effect) {
            segment.start = std::max(new_start, 0.0);
            segment.end = std::max(tightened_end, new_start);
        }
        if (within_effect_length(segment.end - segment.start, settings))
            kept.push_back(segment);
    }
    return kept;
}

}
