/*
 * Follows signing keys from generation through saving, loading and signing to the verification the
 * programs use. The first two tests call SigningKey directly, one for the round trip and one for
 * the error of each kind of unusable file. The last runs the build's signing tool as a separate
 * program and checks its exit codes, error output and written files with the same library
 * functions. Each test works in its own ScopedHome, so no key is shared between them.
 */
#include <gtest/gtest.h>
#include <packages/signing_key.h>
#include <packages/update_signature.h>
#include <sodium.h>
#include <support/test_env.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// The decoded key line of a secret-key file, changed by `edit`, written back.
void edit_key_line(const fs::path& file, const std::function<void(std::vector<unsigned char>&)>& edit)
{
    auto text = read_file(file);
    // The file's first line is a comment, so the key line runs from after the first newline to the
    // second.
    auto start = text.find('\n') + 1;
    auto line = text.substr(start, text.find('\n', start) - start);
    // Base64 text is longer than the bytes it stands for, so its length is a large enough buffer;
    // the real length is set after decoding.
    std::vector<unsigned char> raw(line.size());
    size_t length = 0;
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL), 0);
    raw.resize(length);
    edit(raw);
    std::string encoded(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length libsodium reports includes the closing zero byte: 3 bytes give 4 characters but a
    // length of 5. Without this cut the zero would end up in the file.
    encoded.resize(std::strlen(encoded.c_str()));
    write_file(file, text.substr(0, start) + encoded + "\n");
}

}

TEST(SigningKey, SavedKeysSignWhatTheProgramsVerify)
{
    ScopedHome home;
    auto file = home.root() / "keys" / "release.sec";
    fs::create_directories(file.parent_path());
    auto made = SigningKey::generate();
    ASSERT_TRUE(made.save(file).has_value());
    // The comparison is exact: the owner may read and write, and a single extra permission bit for
    // the group or others fails it.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto loaded = SigningKey::load(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded.value().public_key_setting(), made.public_key_setting());

    auto key = parse_update_public_key(made.public_key_setting()).release_value();
    // Both signature forms must pass the same checks: the signed text verifies, a text differing
    // in one letter does not, and the trusted comment comes back unchanged.
    for (bool legacy : { false, true }) {
        auto signature = loaded.value().sign("manifest", "timestamp:1\tfile:m.json", legacy);
        EXPECT_TRUE(verify_signature("manifest", signature, key).has_value()) << legacy;
        EXPECT_FALSE(verify_signature("manifesT", signature, key).has_value()) << legacy;
        EXPECT_EQ(verified_trusted_comment(signature, key).value(), "timestamp:1\tfile:m.json");
    }
    // Each generate call makes a new key, so this signature is well formed but foreign, and the
    // error must say so rather than report a changed text.
    EXPECT_EQ(verify_signature("manifest", SigningKey::generate().sign("manifest", "c"), key).error().message,
        "the signature was made with a different key");
}

TEST(SigningKey, RefusesProtectedDamagedAndForeignFiles)
{
    ScopedHome home;
    auto file = home.root() / "key.sec";
    ASSERT_TRUE(SigningKey::generate().save(file).has_value());
    auto good = read_file(file);
    // These two bytes alone make load take the key as password-protected.
    edit_key_line(file, [](auto& raw) { raw[2] = 'S', raw[3] = 'c'; });
    EXPECT_EQ(SigningKey::load(file).error().message,
        "the signing key " + file.string() + " is protected by a password; the build needs a copy without one");
    // The edits change the file in place, so the good text is put back first; otherwise the
    // password error would hide the checksum one.
    write_file(file, good);
    // One flipped bit keeps the length and the markers intact, so that the checksum is what has to
    // notice it.
    edit_key_line(file, [](auto& raw) { raw[60] ^= 1; });
    EXPECT_EQ(SigningKey::load(file).error().message, "the signing key " + file.string() + " is damaged (checksum mismatch)");
    write_file(file, "untrusted comment: x\nbm90IGEga2V5\n");
    EXPECT_EQ(SigningKey::load(file).error().message, file.string() + " is not a signing key");
    EXPECT_EQ(SigningKey::load(home.root() / "missing.sec").error().message, "cannot read the signing key " + (home.root() / "missing.sec").string());
}

// The build's tool: the key it builds in and the signatures it makes with it.
TEST(SigningTool, MakesTheKeyOnceAndSignsWithIt)
{
    ScopedHome home;
    auto secret = home.root() / "signing" / "build.sec";
    auto header = home.root() / "key.h";
    // The signing folder does not exist yet, so the tool has to create it along with the key.
    ASSERT_EQ(run_program(VORLANE_SIGN_PATH, { "key-header", "--make", secret.string(), header.string() }).exit_code, 0);
    auto setting = SigningKey::load(secret).value().public_key_setting();
    EXPECT_NE(read_file(header).find("built_in_update_public_key = \"" + setting + "\";"), std::string::npos);
    // Made once: a second run keeps the key.
    ASSERT_EQ(run_program(VORLANE_SIGN_PATH, { "key-header", "--make", secret.string(), header.string() }).exit_code, 0);
    EXPECT_EQ(SigningKey::load(secret).value().public_key_setting(), setting);
    // A configured release key is built in as it is.
    auto release = SigningKey::generate().public_key_setting();
    ASSERT_EQ(run_program(VORLANE_SIGN_PATH, { "key-header", secret.string(), header.string(), release }).exit_code, 0);
    EXPECT_NE(read_file(header).find(release), std::string::npos);
    auto refused = run_program(VORLANE_SIGN_PATH, { "key-header", secret.string(), header.string(), "bm90IGEga2V5" });
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_EQ(refused.err, "vorlane-sign: the configured public key: the update public key is not a valid key\n");

    auto manifest = home.root() / "resource-manifest.json";
    write_file(manifest, R"({"resources":[]})");
    ASSERT_EQ(run_program(VORLANE_SIGN_PATH, { "sign", secret.string(), manifest.string(), setting }).exit_code, 0);
    auto signature = read_file(manifest.string() + ".minisig");
    auto key = parse_update_public_key(setting).release_value();
    EXPECT_TRUE(verify_signature(read_file(manifest), signature, key).has_value());
    // The signed comment names the file without its folder, although the tool was given a full
    // path.
    EXPECT_EQ(trusted_comment_field(verified_trusted_comment(signature, key).value(), "file"), "resource-manifest.json");
    // The last argument is the public key built into the programs. Here it belongs to another key,
    // and the tool must refuse rather than write a signature that the programs would reject.
    auto mismatch = run_program(VORLANE_SIGN_PATH, { "sign", secret.string(), manifest.string(), release });
    EXPECT_NE(mismatch.exit_code, 0);
    EXPECT_EQ(mismatch.err, "vorlane-sign: the signing key is not the key the programs are built with\n");
}
