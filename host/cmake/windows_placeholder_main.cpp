// Stands in for the Windows program while its shell (src/platform/windows/main.cpp) is not
// in this tree, so that the build still makes zenlark.exe; it says what is missing and fails.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::fputs("zenlark: this build has no Windows shell yet (src/platform/windows/main.cpp).\n", stderr);
  return 1;
}
