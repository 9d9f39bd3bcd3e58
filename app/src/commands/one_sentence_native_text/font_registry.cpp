/*
 * Keeps the process's registered fonts under canonical ids and exposes commands to add and inspect
 * them. Both registration commands follow one path: check the registry's state, obtain the bytes,
 * parse them into an entry with parse_native_font, then store it under the lock through
 * store_registration. Inspection lists the stored ids and then resolves a fixed set of id and
 * family pairs to show what they lead to. The lock is not held while files are read or fonts are
 * parsed in these commands.
 */
#include "font_registry.h"

#include "color_util.h"
#include "font_files.h"
#include "font_resolution.h"
#include "json_order.h"
#include "text_style.h"
#include <algorithm>
#include <base/strings.h>
#include <fmt/format.h>

namespace vorlane::native_text {

namespace fs = std::filesystem;

PoisonableLock<NativeFontRegistry>& native_font_registry()
{
    // Created on first use and never destroyed, so it stays valid for code that runs during
    // process exit.
    static auto* registry = new PoisonableLock<NativeFontRegistry>();
    return *registry;
}

// Maps the spellings of an id to one registry key, so "Outfit" and "outfit variable" both give
// "outfit-variable". An empty id selects the default font; an unrecognised one comes back trimmed
// and with its ASCII letters lowered, not as an error.
std::string canonical_font_id(std::string_view font_id)
{
    auto id = to_lower_ascii(trim_unicode(font_id));
    if (id.empty() || id == "default" || id == "vezaza-default" || id == "vorlane-sans-cn" || id == "vezaza-sans-cn")
        return std::string(default_canonical_font_id);
    if (id == "outfit" || id == "outfit-variable" || id == "outfit variable")
        return "outfit-variable";
    if (id == "roboto" || id == "roboto-variable" || id == "roboto variable")
        return "roboto-variable";
    return id;
}

// The id goes into the hash with the bytes, so the value identifies a font under a given id rather
// than the file alone.
uint64_t native_font_hash(std::string_view bytes, std::string_view canonical_id) { return fnv1a64_pair(bytes, canonical_id); }

// A view without a copy; it must not outlive the vector or a change to its size.
static std::string_view as_text(const std::vector<uint8_t>& bytes)
{
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Builds an entry without touching the registry, so it needs no lock. The cheap checks on id,
// presence and size come before the FreeType parse, and messages quote the id as the caller wrote
// it, not its canonical form.
Result<NativeFontEntry> parse_native_font(std::string_view font_id, std::shared_ptr<const std::vector<uint8_t>> bytes,
    std::string path, std::string source)
{
    if (trim_unicode(font_id).empty())
        return Error("Native font id must not be empty");
    if (!bytes || bytes->empty())
        return Error(fmt::format("Native font '{}' has no bytes", font_id));
    if (bytes->size() > font_registration_limit)
        return Error(fmt::format("Native font '{}' exceeds the 32 MiB registration limit", font_id));
    auto canonical = canonical_font_id(font_id);
    // The pointer is copied, not moved: the face shares the bytes, and the hash and length below
    // still read them.
    auto face = FontFace::parse(bytes);
    if (face.is_error())
        return Error(fmt::format("Failed to parse native font '{}': {}", font_id, face.error().message));
    NativeFontEntry entry;
    entry.path = std::move(path);
    entry.source = std::move(source);
    // The hash is taken before the canonical id is moved into the entry.
    entry.hash = native_font_hash(as_text(*bytes), canonical);
    entry.byteLength = bytes->size();
    entry.canonicalFontId = std::move(canonical);
    entry.face = face.release_value();
    return entry;
}

// Takes no lock itself, so a caller passing the shared registry must already hold its lock. An
// entry with the same canonical id is replaced, and nothing is stored if parsing fails.
Result<NativeFontEntry> register_native_font(NativeFontRegistry& registry, std::string_view font_id,
    std::shared_ptr<const std::vector<uint8_t>> bytes, std::string path, std::string source)
{
    auto entry = TRY(parse_native_font(font_id, std::move(bytes), std::move(path), std::move(source)));
    registry.registered[entry.canonicalFontId] = entry;
    return entry;
}

Json font_entry_json(const NativeFontEntry& entry)
{
    auto file_name = fs::path(entry.path).filename().string();
    // A file name that is not valid UTF-8 is reported as empty, while the path below is converted
    // so that the reply still shows it.
    if (!is_valid_utf8(file_name))
        file_name.clear();
    return Json {
        { "byteLength", entry.byteLength },
        { "canonicalFontId", entry.canonicalFontId },
        { "fileName", file_name },
        { "hash", entry.hash },
        { "hashAlgorithm", font_hash_algorithm },
        { "path", to_valid_utf8(entry.path) },
        { "source", entry.source },
    };
}

static Json registration_reply(const std::string& font_id, const NativeFontEntry& entry)
{
    return Json {
        { "canonicalFontId", entry.canonicalFontId },
        { "entry", font_entry_json(entry) },
        { "fontId", font_id },
        { "registered", true },
    };
}

// Parsing happens outside the registry lock: a slow or large font would
// otherwise hold up every render that resolves a font meanwhile.
static Result<Json> store_registration(const std::string& font_id, Result<NativeFontEntry> parsed)
{
    // A parse error returns before the lock is taken, leaving the registry as it was.
    auto entry = TRY(std::move(parsed));
    auto registry = TRY(native_font_registry().lock(font_registry_poisoned));
    // Registering an id again replaces its entry. Holders of the old face keep it alive through
    // their own reference.
    registry->registered[entry.canonicalFontId] = entry;
    return registration_reply(font_id, entry);
}

// The guard from the first lock call is dropped at once, so the file read does not hold up other
// users; store_registration locks again to store. A blank id is refused before the path is
// examined, so it is the error reported when both are bad.
static Result<Json> register_font_from_path(AppHandle&, const CommandArgs& args)
{
    auto font_id = TRY(args.text("fontId"));
    auto path = TRY(args.text("path"));
    // The poisoned state answers first, as it would with the lock held throughout.
    TRY(native_font_registry().lock(font_registry_poisoned));
    if (trim_unicode(font_id).empty())
        return Error("Native font id must not be empty");
    if (!fs::path(path).is_absolute())
        return Error("Native font registration requires an absolute filesystem path");
    auto read = read_font_file(path, font_registration_limit);
    if (auto* failure = std::get_if<FontFileError>(&read)) {
        // The reader gives no text for this kind, so the message is made here, in the same words
        // parse_native_font uses for oversized bytes.
        if (failure->kind == FontFileError::Kind::TooLarge)
            return Error(fmt::format("Native font '{}' exceeds the 32 MiB registration limit", font_id));
        return Error(fmt::format("Unable to read native font '{}': {}", path, failure->text));
    }
    auto bytes = std::get<0>(std::move(read));
    return store_registration(font_id, parse_native_font(font_id, std::move(bytes), path, "registered-font"));
}

static Result<Json> register_font_from_bytes(AppHandle&, const CommandArgs& args)
{
    auto font_id = TRY(args.text("fontId"));
    auto bytes = std::make_shared<const std::vector<uint8_t>>(TRY(args.bytes("bytes")));
    TRY(native_font_registry().lock(font_registry_poisoned));
    auto path = "registered-bytes://" + canonical_font_id(font_id);
    return store_registration(font_id, parse_native_font(font_id, std::move(bytes), std::move(path), "registered-font-bytes"));
}

static Result<Json> inspect_font_registry(AppHandle&, const CommandArgs&)
{
    Json ids = Json::array();
    {
        // A poisoned registry is not an error here: the id list stays empty and the report goes
        // on. The inner scope releases the lock before the fonts below are resolved.
        auto registry = native_font_registry().lock(font_registry_poisoned);
        if (registry.has_value()) {
            std::vector<std::string> names;
            for (auto& [id, entry] : registry.value()->registered)
                names.push_back(id);
            // Sorting keeps the reply independent of the container's iteration order.
            std::sort(names.begin(), names.end());
            for (auto& name : names)
                ids.push_back(name);
        }
    }
    // Each pair goes through the same resolve_native_font call, so ids sharing a family can be
    // compared in the reply.
    static constexpr std::pair<const char*, const char*> probes[] = {
        { "vezaza-sans-cn", "黑体" },
        { "vorlane-sans-cn", "黑体" },
        { "default", "黑体" },
        { "vorlane-source-han-sans", "思源黑体 Normal" },
        { "inter-variable", "Inter Variable" },
        { "outfit-variable", "Outfit Variable" },
        { "roboto-variable", "Roboto Variable" },
    };
    Json fonts = Json::array();
    for (auto [font_id, family] : probes) {
        // The style carries nothing but the id and family; what parse_text_style does with absent
        // fields applies to the rest.
        Json style { { "fontId", font_id }, { "fontFamily", family } };
        fonts.push_back(resolve_native_font(parse_text_style(style)));
    }
    return with_sorted_keys(Json {
        { "schema", "vorlane-native-font-registry-inspect-v1" },
        { "hashAlgorithm", font_hash_algorithm },
        { "defaultCanonicalFontId", default_canonical_font_id },
        { "vezazaModel",
            "fontId is authoritative; Vezaza registers bundled/editor fonts explicitly before native rendering; vorlaneAI fixes "
            "ordinary CJK text to vezaza-sans-cn / project ??.ttf unless an exact Vezaza CJK asset is imported and registered" },
        { "registeredCanonicalFontIds", ids },
        { "fonts", fonts },
    });
}

static constexpr CommandEntry commands[] = {
    // register_one_sentence_native_font {fontId, path} -> {canonicalFontId, entry, fontId, registered}
    { "register_one_sentence_native_font", CommandKind::Sync, register_font_from_path },
    // register_one_sentence_native_font_bytes {fontId, bytes} -> {canonicalFontId, entry, fontId, registered}
    { "register_one_sentence_native_font_bytes", CommandKind::Sync, register_font_from_bytes },
    // inspect_one_sentence_native_font_registry {} -> {defaultCanonicalFontId, fonts, hashAlgorithm, registeredCanonicalFontIds, schema, vezazaModel}
    { "inspect_one_sentence_native_font_registry", CommandKind::Sync, inspect_font_registry },
};

// The span points into a static array, so it stays valid for the life of the process.
std::span<const CommandEntry> font_registry_commands() { return commands; }

}
