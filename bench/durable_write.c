/* The least a native enable run can cost: the same prompts, two answers read, and the same
 * durable write of the 20 bytes (a file beside the value, flushed, renamed over it).
 *   durable_write KEY_FOLDER < answers
 * bench.py builds it with bench_texts.h, made from the texts the tests hold. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bench_texts.h"

static const unsigned char MAP[20] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x1D, 0, 0x3A, 0, 0, 0, 0, 0};

int main(int argc, char** argv) {
    char line[64];
    char draft[4096];
    char target[4096];
    if (argc != 2) {
        return 2;
    }
    fputs(LANGUAGE_PROMPT, stdout);
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL) {
        return 1;
    }
    fputs(EN_MENU, stdout);
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL) {
        return 1;
    }
    snprintf(draft, sizeof draft, "%s/.Scancode Map.new", argv[1]);
    snprintf(target, sizeof target, "%s/Scancode Map", argv[1]);
    int fd = open(draft, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, MAP, sizeof MAP) != (ssize_t)sizeof MAP || fsync(fd) != 0 || close(fd) != 0 ||
        rename(draft, target) != 0) {
        return 1;
    }
    fputs(EN_ASSIGNED, stdout);
    return 0;
}
