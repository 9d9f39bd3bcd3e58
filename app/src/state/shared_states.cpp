/*
 * Makes session ids by reshaping a random hex token.
 */
#include "shared_states.h"

#include <shell/media_server.h>

namespace vorlane {

std::string new_native_text_preview_session_id()
{
    auto hex = shell::random_token_hex(16);
    // Version 4, variant 10xx.
    hex[12] = '4';
    static constexpr char variant[] = "89ab";
    // The digit's low two bits pick the variant: 'e' is 14, 14 & 3 is 2, giving 'a'.
    hex[16] = variant[(hex[16] >= 'a' ? hex[16] - 'a' + 10 : hex[16] - '0') & 3];
    return "native-text-preview-" + hex;
}

}
