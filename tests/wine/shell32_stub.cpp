// A stand-in for shell32.dll whose IsUserAnAdmin gives a fixed answer, STUB_ANSWER (TRUE or
// FALSE), so that the tests can take capsremap.exe down the path a user without rights meets.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI IsUserAnAdmin() { return STUB_ANSWER; }
