#pragma once

#include "layer_records.h"
#include "poison_lock.h"
#include "text_style.h"
#include <base/json.h>
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Finished text layer images, kept by a render key that changes whenever
// anything that can change their pixels changes.
namespace vorlane::native_text {

// RGBA, premultiplied, sRGB-encoded colour and linear alpha.
using RenderedTextLayer = RgbaImage;

inline constexpr size_t texture_cache_entry_limit = 192;
inline constexpr uint64_t texture_cache_byte_limit = 268435456;
inline constexpr std::chrono::milliseconds texture_cache_ttl { 900000 };

struct TextureCacheLimits {
    size_t entries = texture_cache_entry_limit;
    uint64_t bytes = texture_cache_byte_limit;
};

// Least recently used first; entries older than the time-to-live expire at
// every operation. Not thread-safe: the process's cache sits behind its lock.
class TextureCache {
public:
    using Clock = std::chrono::steady_clock;
    using Limits = TextureCacheLimits;
    explicit TextureCache(Clock::time_point (*now)() = &Clock::now, Limits limits = {});

    std::optional<RenderedTextLayer> get(const std::string& key);
    bool touch(const std::string& key);
    void insert(const std::string& key, RenderedTextLayer image);
    void remove(const std::string& key);
    Json stats();

    size_t size() const { return m_entries.size(); }
    uint64_t memory_bytes() const { return m_memory_bytes; }
    uint64_t hits() const { return m_hits; }
    uint64_t misses() const { return m_misses; }
    uint64_t evictions() const { return m_evictions; }

private:
    struct Entry {
        RenderedTextLayer image;
        Clock::time_point last_access;
        std::list<std::string>::iterator recency;
    };
    void expire();
    Entry* lookup(const std::string& key);

    Clock::time_point (*m_now)();
    Limits m_limits;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_recency;
    uint64_t m_hits = 0;
    uint64_t m_misses = 0;
    uint64_t m_evictions = 0;
    uint64_t m_memory_bytes = 0;
};

PoisonableLock<TextureCache>& native_text_texture_cache();
inline constexpr const char* texture_cache_poisoned = "native text cache lock poisoned";

// The runs part of a render key.
std::string text_runs_signature(const std::vector<TextRun>& runs);
// The render key of a text layer; `font_report` is the layer's font resolution report.
std::string native_text_render_key(const std::string& text, uint32_t width, uint32_t height, const TextStyle& style, const Json& font_report,
    const std::vector<TextRun>& runs);

}
