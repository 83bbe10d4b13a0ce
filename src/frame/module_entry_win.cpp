// frame/, the module entry (Windows): loading and unloading the library touch neither the
// driver nor the board.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
