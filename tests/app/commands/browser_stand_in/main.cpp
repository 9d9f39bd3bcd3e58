// A stand-in of the browser for the tests of login windows and of stopping a
// browser on a profile. The tests copy it to a file named like the browser
// ("chromium"), since a browser is recognised by its program's name.
//
//   chromium [--ignore-term] [any browser arguments...]
//
// It appends its arguments as one JSON array line to $VORLANE_TEST_BROWSER_LOG
// (when set), then sleeps until a signal ends it; --ignore-term makes it
// ignore SIGTERM, as a browser that hangs while shutting down would. With
// VORLANE_TEST_BROWSER_EXIT set it exits at once instead, as a browser that
// cannot start does (a driver then gives up without waiting).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static std::string json_text(const char* text)
{
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

int main(int argc, char** argv)
{
    for (int index = 1; index < argc; ++index)
        if (std::strcmp(argv[index], "--ignore-term") == 0)
            std::signal(SIGTERM, SIG_IGN);
    if (const char* log = std::getenv("VORLANE_TEST_BROWSER_LOG")) {
        std::string line = "[";
        for (int index = 1; index < argc; ++index)
            line += (index > 1 ? "," : "") + json_text(argv[index]);
        line += "]\n";
        if (FILE* out = std::fopen(log, "a")) {
            std::fputs(line.c_str(), out);
            std::fclose(out);
        }
    }
    if (std::getenv("VORLANE_TEST_BROWSER_EXIT"))
        return 1;
    for (int round = 0; round < 600; ++round)
        ::sleep(1);
    return 0;
}
