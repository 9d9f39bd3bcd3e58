#pragma once

#include "font_face.h"
#include "poison_lock.h"
#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Every font the native text renderer draws with: fonts the page registers
// (by path or by bytes) and fonts the font resolution loads from disk.
namespace vorlane::native_text {

inline constexpr std::string_view default_canonical_font_id = "vezaza-sans-cn";
inline constexpr std::string_view font_hash_algorithm = "fnv1a64-font-bytes-plus-canonical-font-id";
inline constexpr uint64_t font_registration_limit = 33554432; // 32 MiB

// One font. Copies share the parsed face.
struct NativeFontEntry {
    std::string path;
    std::string source; // "registered-font", "registered-font-bytes", "project-font", "system-font", "explicit-path"
    std::string canonicalFontId;
    std::shared_ptr<const FontFace> face;
    uint64_t hash = 0;
    uint64_t byteLength = 0;
};

struct NativeFontRegistry {
    std::map<std::string, NativeFontEntry> registered; // by canonical font id
    std::map<std::string, NativeFontEntry> loaded;     // by "{canonical id}|{lower-cased path}"
};

// The process's registry, created empty on first use.
PoisonableLock<NativeFontRegistry>& native_font_registry();
inline constexpr const char* font_registry_poisoned = "native text font registry lock poisoned";

// Trimmed, ASCII-lower-cased, with the aliases of the default, Outfit and Roboto folded.
std::string canonical_font_id(std::string_view font_id);

// FNV-1a 64 over the font bytes followed by the canonical id.
uint64_t native_font_hash(std::string_view bytes, std::string_view canonical_id);

// Checks and parses a font into an entry (no registry involved).
Result<NativeFontEntry> parse_native_font(std::string_view font_id, std::shared_ptr<const std::vector<uint8_t>> bytes,
    std::string path, std::string source);
// Parses and stores a font under the canonical id of `font_id`; the caller holds the registry lock.
Result<NativeFontEntry> register_native_font(NativeFontRegistry& registry, std::string_view font_id,
    std::shared_ptr<const std::vector<uint8_t>> bytes, std::string path, std::string source);

Json font_entry_json(const NativeFontEntry& entry);

// register_one_sentence_native_font, register_one_sentence_native_font_bytes,
// inspect_one_sentence_native_font_registry.
std::span<const CommandEntry> font_registry_commands();

}
