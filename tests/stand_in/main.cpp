// vorlane-stand-in: the stand-in of the maker's server as a program.
//
//   vorlane-stand-in [--port N] [--data DIR] [--admin-key KEY]
//
// Listens on 127.0.0.1:N (0, the default, picks a free port) and prints the
// port on the first line of standard output once it accepts connections.
// --data keeps the users and sessions in DIR so they survive a restart.
// Ends on SIGINT or SIGTERM.

#include "maker_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

int usage()
{
    std::fprintf(stderr, "usage: vorlane-stand-in [--port N] [--data DIR] [--admin-key KEY]\n");
    return 2;
}

}

int main(int argc, char** argv)
{
    int port = 0;
    vorlane::stand_in::Options options;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        if (index + 1 >= argc)
            return usage();
        std::string value = argv[++index];
        if (argument == "--port") {
            char* end = nullptr;
            long number = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || number < 0 || number > 65535)
                return usage();
            port = static_cast<int>(number);
        } else if (argument == "--data") {
            options.data_dir = value;
        } else if (argument == "--admin-key") {
            options.admin_api_key = value;
        } else {
            return usage();
        }
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        vorlane::stand_in::MakerServer server(options);
        if (!server.start(port)) {
            std::fprintf(stderr, "vorlane-stand-in: cannot listen on 127.0.0.1:%d\n", port);
            return 1;
        }
        std::printf("%d\n", server.port());
        std::fflush(stdout);
        while (!stop_requested)
            server.pause(100);
        server.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vorlane-stand-in: %s\n", error.what());
        return 1;
    }
    return 0;
}
