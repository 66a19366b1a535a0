// Entry routine of tofkern.dll. The library has no state to set up or tear
// down, so the loader's notifications have nothing to do; the per-thread ones
// are turned off at process attach, which spares every thread the host starts
// or ends a call into this DLL.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  // Nothing at detach, and success for every notification: a FALSE at
  // process attach would make the load fail.
  return TRUE;
}
