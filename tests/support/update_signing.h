#pragma once

#include <optional>
#include <packages/signing_key.h>
#include <packages/update_channel.h>
#include <string>

namespace vorlane::testing {

// A signing key of the update channel: a throw-away one, or the build's own.
class TestSigningKey {
public:
    TestSigningKey() = default;
    explicit TestSigningKey(SigningKey key)
        : m_key(std::move(key))
    {
    }

    // The key the build made for itself (build/signing), whose public half
    // the programs have built in unless the build was given a release key;
    // none when it has not made one.
    static std::optional<TestSigningKey> built_in()
    {
#ifdef VORLANE_BINARY_DIR
        auto key = SigningKey::load(VORLANE_BINARY_DIR "/signing/build-resource-key.sec");
        if (key.has_value())
            return TestSigningKey(key.release_value());
#endif
        return std::nullopt;
    }

    // Base64 of the public-key file, the form the configuration holds.
    std::string public_key_setting() const { return m_key.public_key_setting(); }
    // The text of a .minisig file; prehashed (BLAKE2b-512) unless `legacy`.
    std::string sign(const std::string& data, bool legacy = false, const std::string& trusted_comment = "timestamp:1700000000\tfile:package") const
    {
        return m_key.sign(data, trusted_comment, legacy);
    }
    // An application update's signature: the trusted comment names the
    // package file and its version.
    std::string sign_update(const std::string& data, const std::string& version, const std::string& file, bool legacy = false) const
    {
        return sign(data, legacy, "timestamp:1700000000\tfile:" + file + "\tversion:" + version);
    }

private:
    SigningKey m_key = SigningKey::generate();
};

// Which key a signature test trusts: the key of VORLANE_UPDATE_PUBKEY, a test
// switch the test tools take; or the key built in, as the shipped programs
// run: the switches off, and VORLANE_UPDATE_PUBKEY naming another key that
// they must not take.
enum class KeyPath {
    TestSwitch,
    BuiltIn,
};

inline std::string key_path_name(KeyPath path) { return path == KeyPath::BuiltIn ? "BuiltInKey" : "KeyOfTheTestSwitch"; }

// Whether this build's own key is the one built in (not so when the build
// was given a release key): only then can a test sign as its update server.
inline bool signs_with_the_built_in_key()
{
    auto key = TestSigningKey::built_in();
    if (!key)
        return false;
    bool was = test_switches_on();
    set_test_switches(false);
    bool same = key->public_key_setting() == update_public_key();
    set_test_switches(was);
    return same;
}

// The test switches of this process turned on or off for a scope.
class ScopedTestSwitches {
public:
    explicit ScopedTestSwitches(bool on)
        : m_was(test_switches_on())
    {
        set_test_switches(on);
    }
    ~ScopedTestSwitches() { set_test_switches(m_was); }
    ScopedTestSwitches(const ScopedTestSwitches&) = delete;
    ScopedTestSwitches& operator=(const ScopedTestSwitches&) = delete;

private:
    bool m_was;
};

}
