/* The least a capsremap.exe run that quits from the menu can cost under Windows: read an answer,
 * load shell32 from System32, ask IsUserAnAdmin, read a second answer. bench.py builds it with
 * bench_texts.h, made from the texts the tests hold. */
#include <windows.h>

#include <stdio.h>

#include "bench_texts.h"

int main(void) {
    char line[64];
    fputs(LANGUAGE_PROMPT, stdout);
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL) {
        return 1;
    }
    BOOL admin = FALSE;
    HMODULE shell32 = LoadLibraryExW(L"shell32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell32 != NULL) {
        FARPROC found = GetProcAddress(shell32, "IsUserAnAdmin");
        if (found != NULL) {
            admin = ((BOOL(WINAPI*)(void))(void (*)(void))found)();
        }
        FreeLibrary(shell32);
    }
    fputs(admin ? EN_MENU_PROMPT : EN_WAIT, stdout);
    fflush(stdout);
    return fgets(line, sizeof line, stdin) != NULL ? 0 : 1;
}
