// The yardstick for a run of capsremap: a program that prints one line and reads one line.
#include <cstdio>

int main() {
    std::puts("Select language");
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr ? 0 : 1;
}
