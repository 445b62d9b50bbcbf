// Linked with capsremap.exe's own stack guard: prints the guard, then, given an argument, copies
// it into an 8-byte buffer, which for a longer argument must end the program as a smashed stack.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The name GCC's stack protection reads the guard from.
extern "C" std::uintptr_t __stack_chk_guard;  // NOLINT(bugprone-reserved-identifier,readability-identifier-naming,cppcoreguidelines-avoid-non-const-global-variables)

namespace {

[[gnu::noinline]] void copy_into_small_buffer(const char* text, std::size_t length) {
    char buffer[8];
    std::memcpy(buffer, text, length);
    // The buffer escapes, so the copy cannot be optimised away.
    asm volatile("" : : "r"(buffer) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("guard %" PRIxPTR "\n", __stack_chk_guard);
    std::fflush(stdout);
    if (argc > 1) {
        copy_into_small_buffer(argv[1], std::strlen(argv[1]));
        std::puts("returned");
    }
    return 0;
}
