#pragma once

#include <string>

// The update channel both programs use, settings of the build: the update
// server, the public key of its signatures, and whether this is a
// development build. Environment values replace them for own builds and tests.
namespace vorlane {

// The origin of the update server (scheme and host).
std::string update_server_origin();

// The Base64 text of a minisign public-key file: VORLANE_UPDATE_PUBKEY when set
// and not empty, else the key built in (the release key, or the key the build
// made for itself).
std::string update_public_key();

// Development builds accept resource manifest URLs handed in by the page.
bool is_development_build();

// VORLANE_RESOURCE_MANIFEST_URL when set (even when empty), else
// /updates/resource-manifest.json on the update server.
std::string default_resource_manifest_url();

}
