// The application's setup package (app-setup), see setup_payload.h. Called as
// `app-setup --attach-payload <stub> <zip> <output>` the build makes one.

#include "setup_payload.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "--attach-payload") {
        auto made = vorlane::setup::attach_payload(argv[2], argv[3], argv[4]);
        if (made.is_error()) {
            std::fprintf(stderr, "app-setup: %s\n", made.error().message.c_str());
            return 1;
        }
        return 0;
    }
    return vorlane::setup::run_setup(argc, argv);
}
