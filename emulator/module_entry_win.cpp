// module_entry_win.cpp - VIZI32.dll's entry point. At process exit Windows
// stops every other thread before the library's destructors run, so the
// threaded board program's thread can no longer be joined then: the driver
// is told to leave it. An unload by FreeLibrary (reserved is null) stops the
// board program as usual.
#include <windows.h>

#include "emulated_driver.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        vizi::emu::driver.process_ending();
    }
    return TRUE;
}
