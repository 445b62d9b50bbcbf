// A planted bcrypt.dll: its BCryptGenRandom gives a fixed pattern, so that a stack guard filled
// from it shows that it was loaded instead of System32's.
#include <windows.h>

#include <cstring>

extern "C" __declspec(dllexport) LONG WINAPI BCryptGenRandom(void* /*algorithm*/, PUCHAR buffer, ULONG size,
                                                             ULONG /*flags*/) {
    std::memset(buffer, 0x5A, size);
    return 0;
}
