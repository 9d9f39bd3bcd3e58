#pragma once

#include "layer_records.h"
#include "poison_lock.h"
#include "text_style.h"
#include <base/json.h>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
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

// The PNG data URLs kept beside the images have a bound of their own: they
// are dropped (the images stay) from the least recently used entry on.
inline constexpr uint64_t texture_cache_data_url_byte_limit = 67108864;

struct TextureCacheLimits {
    size_t entries = texture_cache_entry_limit;
    uint64_t bytes = texture_cache_byte_limit;
    uint64_t data_url_bytes = texture_cache_data_url_byte_limit;
};

// What a preview needs of a cached layer: its size and its encoded PNG data
// URL, or, while that is not made yet, the image to make it from.
struct CachedTextPreview {
    uint32_t width = 0;
    uint32_t height = 0;
    std::shared_ptr<const std::string> data_url;
    std::optional<RenderedTextLayer> image;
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

    // A hit or a miss as `get` counts it; the image is copied only while the
    // entry has no data URL.
    std::optional<CachedTextPreview> get_preview(const std::string& key);
    // Keeps the data URL encoded from the entry's current image (nothing when
    // the key is gone or holds another image by now). Neither a hit nor a miss.
    void set_data_url(const std::string& key, const RenderedTextLayer& encoded_from, std::shared_ptr<const std::string> data_url);

    size_t size() const { return m_entries.size(); }
    uint64_t memory_bytes() const { return m_memory_bytes; }
    uint64_t hits() const { return m_hits; }
    uint64_t misses() const { return m_misses; }
    uint64_t evictions() const { return m_evictions; }
    uint64_t data_url_bytes() const { return m_data_url_bytes; }

private:
    struct Entry {
        RenderedTextLayer image;
        Clock::time_point last_access;
        std::list<std::string>::iterator recency;
        std::shared_ptr<const std::string> data_url;
    };
    void erase(std::unordered_map<std::string, Entry>::iterator found);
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
    uint64_t m_data_url_bytes = 0;
};

PoisonableLock<TextureCache>& native_text_texture_cache();
inline constexpr const char* texture_cache_poisoned = "native text cache lock poisoned";

// The runs part of a render key.
std::string text_runs_signature(const std::vector<TextRun>& runs);
// The render key of a text layer; `font_report` is the layer's font resolution report.
std::string native_text_render_key(const std::string& text, uint32_t width, uint32_t height, const TextStyle& style, const Json& font_report,
    const std::vector<TextRun>& runs);

}
