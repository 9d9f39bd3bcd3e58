/*
 * Supplies the server address, public key and manifest address for updates, from build-time
 * defaults and environment overrides. The key override works only while the test switches are on;
 * a development build starts with them on, and set_test_switches changes them at run time.
 */
#include <packages/update_channel.h>

#include "update_public_key.h"
#include <atomic>
#include <cstdlib>

#ifndef VORLANE_UPDATE_SERVER
#    define VORLANE_UPDATE_SERVER "https://update.vorlaneai.com"
#endif

namespace vorlane {

std::string update_server_origin() { return VORLANE_UPDATE_SERVER; }

bool is_development_build()
{
#ifdef VORLANE_DEVELOPMENT_BUILD
    return true;
#else
    return false;
#endif
}

static std::atomic<bool>& test_switches()
{
    static std::atomic<bool> on { is_development_build() };
    return on;
}

void set_test_switches(bool on) { test_switches() = on; }

bool test_switches_on() { return test_switches(); }

std::string update_public_key()
{
    if (test_switches_on()) {
        // A variable that is set but empty counts as unset, so the built-in key is used.
        if (const char* key = std::getenv("VORLANE_UPDATE_PUBKEY"); key && *key)
            return key;
    }
    return built_in_update_public_key;
}

std::string default_resource_manifest_url()
{
    if (const char* value = std::getenv("VORLANE_RESOURCE_MANIFEST_URL"))
        return value;
    return update_server_origin() + "/updates/resource-manifest.json";
}

}
