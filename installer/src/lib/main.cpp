/*
 * Accepts `--automation` at any position, ignores other arguments and hands over to
 * run_installer_app, which does not return.
 */
#include "installer_app.h"

#include <cstring>

int main(int argc, char** argv)
{
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
    }
    vorlane::installer::run_installer_app(automation);
}
