// For with_wine_test.sh: a program that needs the display. Prints the display Wine was
// given and exits with 0 only when it could open a window there (Wine's X11 driver
// connects to the display for the first window).
#include <windows.h>

#include <cstdio>

int main() {
  char display[256] = "";
  GetEnvironmentVariableA("DISPLAY", display, sizeof(display));
  std::printf("%s\n", display);
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  DestroyWindow(window);
  return 0;
}
