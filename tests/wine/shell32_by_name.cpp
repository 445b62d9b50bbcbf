// A stand-in for shell32.dll whose IsUserAnAdmin asks for another DLL by its bare name, as system
// DLLs do on a program's behalf: it says no when that DLL was found (only the program's own folder,
// or the current one, holds it), yes when the program's DLL search kept to System32.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI IsUserAnAdmin() {
    HMODULE planted = LoadLibraryW(L"capsremap-planted.dll");
    if (planted == nullptr) {
        return TRUE;
    }
    FreeLibrary(planted);
    return FALSE;
}
