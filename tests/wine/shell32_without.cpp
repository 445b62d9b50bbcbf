// A stand-in for shell32.dll that has no IsUserAnAdmin at all.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI IsNetDrive(int drive) { return drive < 0 ? TRUE : FALSE; }
