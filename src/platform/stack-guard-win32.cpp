// The stack protector's guard and its failure handler, in place of GCC's libssp.
//
// libssp fills the guard at start-up through the old CryptoAPI (CryptAcquireContext and
// CryptGenRandom), which loads rsaenh, crypt32 and bcrypt into every run: about a tenth of a
// run's start-up under Wine. RtlGenRandom (advapi32's SystemFunction036, the generator underneath
// CryptGenRandom) gives the same system randomness from a DLL the exe imports anyway.
#include <windows.h>

#include <ntsecapi.h>  // RtlGenRandom

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The names are the compiler's. Every protected frame holds a copy of the guard and compares
// it before returning; libssp declares it a void*, and only its size matters.
extern "C" {
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming,cppcoreguidelines-avoid-non-const-global-variables)
std::uintptr_t __stack_chk_guard = 0;

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
[[noreturn]] void __stack_chk_fail() {
    // A smashed stack: nothing of the program can be trusted any more, so end at once, as libssp does.
    (void)std::fputs("*** stack smashing detected ***: terminated\n", stderr);
    std::abort();
}
}

namespace {

// Runs before the program's own static initialisers (priority 101), and is not itself protected:
// it changes the guard that its own frame would be checked against.
__attribute__((constructor(101), no_stack_protector)) void fill_stack_guard() {
    std::uintptr_t guard = 0;
    if (RtlGenRandom(&guard, sizeof guard) == FALSE || guard == 0) {
        // No randomness to be had: a guard with a NUL, CR, LF and 0xFF byte still stops string copies.
        guard = 0xFF0A0D00U;
    }
    __stack_chk_guard = guard;
}

}  // namespace
