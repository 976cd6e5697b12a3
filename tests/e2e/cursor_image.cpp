// Prints a digest of the pointer's cursor image as the X server shows it
// now ("WIDTHxHEIGHT DIGEST"), so that a run can tell one cursor from
// another: the busy cursor over a waiting window from the arrow.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("cursor-image: cannot open the display\n", stderr);
    return 1;
  }
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
    std::fputs("cursor-image: the X server has no XFIXES\n", stderr);
    return 1;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) {
    std::fputs("cursor-image: no cursor image\n", stderr);
    return 1;
  }
  // FNV-1a over the pixels.
  std::uint64_t digest = 1469598103934665603ull;
  const unsigned long pixels = static_cast<unsigned long>(image->width) * image->height;
  for (unsigned long i = 0; i < pixels; ++i) {
    digest ^= static_cast<std::uint32_t>(image->pixels[i]);
    digest *= 1099511628211ull;
  }
  std::printf("%ux%u %016llx\n", image->width, image->height, static_cast<unsigned long long>(digest));
  XFree(image);
  XCloseDisplay(display);
  return 0;
}
