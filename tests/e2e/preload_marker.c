// Preloaded into a process (LD_PRELOAD), it appends that process's pid to the
// file VORLANE_TEST_PRELOAD_MARKER names: the proof that a variable meant for
// the loader reached a program started with it.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void mark(void)
{
    const char* marker = getenv("VORLANE_TEST_PRELOAD_MARKER");
    if (!marker || !*marker)
        return;
    char line[32];
    int length = snprintf(line, sizeof line, "%d\n", (int)getpid());
    int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (write(fd, line, (size_t)length) < 0) {
        // Nothing to do: the marker is missing, which the test notices.
    }
    close(fd);
}
