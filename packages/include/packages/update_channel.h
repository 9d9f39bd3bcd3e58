#pragma once

#include <string>

// The update channel both programs use, settings of the build: the update
// server, the public key of its signatures, and whether this is a
// development build.
namespace vorlane {

// The origin of the update server (scheme and host).
std::string update_server_origin();

// The Base64 text of a minisign public-key file: the key built in (the
// release key, or the key the build made for itself), or with the test
// switches on VORLANE_UPDATE_PUBKEY when it is set and not empty.
std::string update_public_key();

// Development builds accept resource manifest URLs handed in by the page.
bool is_development_build();

// The test switches of the update channel: VORLANE_UPDATE_PUBKEY (another key
// than the built-in one) and VORLANE_RESOURCE_ALLOW_DOWNGRADE (an older
// package may replace a newer one). They are on in development builds and in
// the test tools, which turn them on first thing; the shipped programs of any
// other build never read them, whatever their environment holds.
void set_test_switches(bool on);
bool test_switches_on();

// VORLANE_RESOURCE_MANIFEST_URL when set (even when empty), else
// /updates/resource-manifest.json on the update server.
std::string default_resource_manifest_url();

}
