/*
 * Holds rendered text images by key, bounded by count, pixel bytes and age, and builds the key
 * text that describes a render. A hash map owns the entries while a list orders their keys from
 * least to most recently used; the two and the byte counters have to change together, which insert
 * and erase see to. Lookups, inserts and stats drop expired entries first. An image can later be
 * given an encoded data URL, which has its own byte bound and can be dropped without losing the
 * image.
 */
#include "texture_cache.h"

#include <base/strings.h>
#include <fmt/format.h>
#include <limits>

namespace vorlane::native_text {

static void saturating_add(uint64_t& counter, uint64_t amount)
{
    // Sticks at the maximum instead of wrapping; the test subtracts, because counter + amount
    // could itself overflow.
    counter = counter > std::numeric_limits<uint64_t>::max() - amount ? std::numeric_limits<uint64_t>::max() : counter + amount;
}

TextureCache::TextureCache(Clock::time_point (*now)(), Limits limits)
    : m_now(now)
    , m_limits(limits)
{
}

void TextureCache::expire()
{
    auto now = m_now();
    std::vector<std::string> expired;
    // Keys are collected first, as remove would invalidate this loop's iterator. An entry exactly
    // as old as the limit stays.
    for (auto& [key, entry] : m_entries)
        if (now - entry.last_access > texture_cache_ttl)
            expired.push_back(key);
    for (auto& key : expired)
        remove(key);
}

TextureCache::Entry* TextureCache::lookup(const std::string& key)
{
    // Expiry comes first, so a stale entry counts as an eviction and a miss, not as a hit.
    expire();
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        saturating_add(m_misses, 1);
        return nullptr;
    }
    auto& entry = found->second;
    entry.last_access = m_now();
    saturating_add(m_hits, 1);
    // splice moves the node to the recently used end without copying it, so the iterator stored in
    // the entry stays valid.
    m_recency.splice(m_recency.end(), m_recency, entry.recency);
    return &entry;
}

std::optional<RenderedTextLayer> TextureCache::get(const std::string& key)
{
    if (auto* entry = lookup(key))
        return entry->image;
    return std::nullopt;
}

// Not a plain query: it also renews the entry's age and recency and counts a hit or a miss.
bool TextureCache::touch(const std::string& key) { return lookup(key) != nullptr; }

std::optional<CachedTextPreview> TextureCache::get_preview(const std::string& key)
{
    auto* entry = lookup(key);
    if (!entry)
        return std::nullopt;
    CachedTextPreview preview { entry->image.width, entry->image.height, entry->data_url, std::nullopt };
    // The image is included just when no data URL is held; it can then be encoded and handed back
    // to set_data_url.
    if (!preview.data_url)
        preview.image = entry->image;
    return preview;
}

void TextureCache::set_data_url(const std::string& key, const RenderedTextLayer& encoded_from, std::shared_ptr<const std::string> data_url)
{
    auto found = m_entries.find(key);
    // The entry may have been evicted or replaced since the image was taken; comparing images
    // keeps a URL from landing on a different picture.
    if (found == m_entries.end() || !data_url || found->second.image != encoded_from)
        return;
    auto& entry = found->second;
    if (entry.data_url)
        m_data_url_bytes -= std::min<uint64_t>(m_data_url_bytes, entry.data_url->size());
    entry.data_url = std::move(data_url);
    saturating_add(m_data_url_bytes, entry.data_url->size());
    // Over the bound, the oldest entries lose theirs first (this one last).
    for (auto& other : m_recency) {
        // With a bound of 100, an old URL of 60 and a new one of 50 make 110; dropping the old one
        // leaves 50 and the walk stops. The entries keep their images.
        if (m_data_url_bytes <= m_limits.data_url_bytes)
            break;
        auto& held = m_entries.at(other);
        if (held.data_url) {
            m_data_url_bytes -= std::min<uint64_t>(m_data_url_bytes, held.data_url->size());
            held.data_url.reset();
        }
    }
}

// Serves replacement as well as eviction, so it counts no eviction itself. The list node goes
// before the map entry, because the entry holds its iterator.
void TextureCache::erase(std::unordered_map<std::string, Entry>::iterator found)
{
    m_memory_bytes -= std::min<uint64_t>(m_memory_bytes, found->second.image.pixels.size());
    if (found->second.data_url)
        m_data_url_bytes -= std::min<uint64_t>(m_data_url_bytes, found->second.data_url->size());
    m_recency.erase(found->second.recency);
    m_entries.erase(found);
}

void TextureCache::insert(const std::string& key, RenderedTextLayer image)
{
    expire();
    // A replacement is not an eviction.
    if (auto found = m_entries.find(key); found != m_entries.end())
        erase(found);
    // The size has to be read before the image is moved into the entry.
    saturating_add(m_memory_bytes, image.pixels.size());
    auto recency = m_recency.insert(m_recency.end(), key);
    m_entries.emplace(key, Entry { std::move(image), m_now(), recency, nullptr });
    // An image larger than the whole bound is stored and at once evicted again.
    while ((m_entries.size() > m_limits.entries || m_memory_bytes > m_limits.bytes) && !m_recency.empty())
        remove(m_recency.front());
}

void TextureCache::remove(const std::string& key)
{
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return;
    saturating_add(m_evictions, 1);
    // `key` may refer to the list node that erase frees, as in insert's loop, so it must not be
    // read after this call.
    erase(found);
}

Json TextureCache::stats()
{
    // Expiry can raise the eviction count, so asking for stats may change the cache. Keys come out
    // least recently used first, and memoryBytes covers pixels, not data URLs.
    expire();
    Json keys = Json::array();
    for (auto& key : m_recency)
        keys.push_back(key);
    return Json {
        { "evictions", m_evictions },
        { "hits", m_hits },
        { "keys", keys },
        { "limit", m_limits.entries },
        { "memoryBytes", m_memory_bytes },
        { "memoryLimitBytes", m_limits.bytes },
        { "misses", m_misses },
        { "size", m_entries.size() },
        { "ttlMs", texture_cache_ttl.count() },
        { "version", "vorlane-native-text-texture-cache-v2" },
    };
}

PoisonableLock<TextureCache>& native_text_texture_cache()
{
    // Allocated once and not deleted, so it stays usable while other static objects are destroyed
    // at exit.
    static auto* cache = new PoisonableLock<TextureCache>();
    return *cache;
}

std::string text_runs_signature(const std::vector<TextRun>& runs)
{
    std::string signature;
    auto text = [](const std::optional<std::string>& value) { return value ? *value : std::string(); };
    auto upper = [](const std::optional<std::string>& value) {
        std::string out = value ? *value : std::string();
        for (auto& character : out)
            if (character >= 'a' && character <= 'z')
                character = static_cast<char>(character - 'a' + 'A');
        return out;
    };
    auto decimals = [](const std::optional<float>& value) { return value ? fmt::format("{:.2f}", *value) : std::string(); };
    for (size_t index = 0; index < runs.size(); ++index) {
        auto& run = runs[index];
        if (index > 0)
            signature += "|";
        // Absent fields stay as empty slots: a run 0-3 with colour #ff0000 and size 48 gives
        // "0-3|#FF0000||||48.00|||||". An underline of false is "u0", distinct from an absent one.
        signature += fmt::format("{}-{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", run.start, run.end, upper(run.color), upper(run.background),
            upper(run.strokeColor), decimals(run.strokeWidth), decimals(run.fontSize), text(run.fontId), text(run.fontFamily),
            run.fontWeight ? std::to_string(*run.fontWeight) : std::string(), run.underline ? (*run.underline ? "u1" : "u0") : "",
            text(run.fontStyle));
    }
    return signature;
}

static std::string report_text(const Json& object, const char* key, const char* fallback)
{
    if (object.is_object())
        if (auto found = object.find(key); found != object.end() && found->is_string())
            return found->get<std::string>();
    return fallback;
}

static uint64_t report_number(const Json& object, const char* key)
{
    if (object.is_object())
        if (auto found = object.find(key); found != object.end() && found->is_number_unsigned())
            return found->get<uint64_t>();
    return 0;
}

// Each TextStyle field feeds the key, so a new one has to be added here or two different looks
// would share a key. Numbers are rounded: font sizes 48.001 and 48.002 both become 48.00.
std::string native_text_render_key(const std::string& text, uint32_t width, uint32_t height, const TextStyle& style, const Json& font_report,
    const std::vector<TextRun>& runs)
{
    auto key = fmt::format("native-text-v8|{}|{}|{}|{}|{}|{:.2f}|{}|{}|{}|{}|{}|{}|{:.3f}|{:.2f}|{}|{}|{:.2f}|{}|{:.2f}|{:.2f}|{:.2f}|{:.2f}|{:.3f}|{}|{:.2f}|{:.3f}|{}",
        text, width, height, style.fontFamily, style.fontId, style.fontSize, style.fontWeight, style.fontStyle, style.underline ? "true" : "false",
        style.color, style.textAlign, style.verticalAlign, style.opacity, style.charSpacing, style.background, style.strokeColor, style.strokeWidth,
        style.shadowColor, style.shadowOffsetX, style.shadowOffsetY, style.shadowBlur, style.radius, style.lineHeight, style.glowColor,
        style.glowRadius, style.glowIntensity, style.textEffectPreset);

    static const Json none = nullptr;
    const Json* primary = &none;
    const Json* fallback = &none;
    if (font_report.is_object()) {
        if (auto found = font_report.find("primary"); found != font_report.end())
            primary = &*found;
        if (auto found = font_report.find("fallback"); found != font_report.end())
            fallback = &*found;
    }
    auto id = report_text(*primary, "canonicalFontId", "");
    if (id.empty())
        id = report_text(font_report, "canonicalFontId", "unknown");
    // The file's reported hash and length are included, so a changed font file under the same id
    // can give a new key. Missing report values fall back to fixed text or 0.
    key += fmt::format("|resolvedFont={}:{}:{}:{}:{}:{}|fallback={}:{}|runs={}", id, report_text(*primary, "source", "unknown"),
        report_text(*primary, "fileName", "unknown"), report_number(*primary, "hash"), report_number(*primary, "byteLength"),
        report_text(*primary, "hashAlgorithm", "unknown"), report_text(*fallback, "canonicalFontId", ""), report_number(*fallback, "hash"),
        text_runs_signature(runs));
    return key;
}

}
