// Preloaded into the program by a window test: libX11's XGetGeometry as the
// software GLX driver sees it once another client has destroyed the window it
// draws into. Every failed query leaves the width and height that a crashing
// run found on the driver's stack (16777216 x 64, a frame whose byte count
// overflows), where libX11 itself leaves them untouched; and once the file
// named by VELKO_XGEOMETRY_GONE exists, every query fails, as if the window
// were gone while it still shows, so the render thread's next frames meet the
// failure for certain. Each failed query adds a line to the file named by
// VELKO_XGEOMETRY_LOG.

#include <dlfcn.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool windowGone() {
    const char* gone = std::getenv("VELKO_XGEOMETRY_GONE");
    return gone != nullptr && ::access(gone, F_OK) == 0;
}

void logFailure(Drawable drawable) {
    const char* log = std::getenv("VELKO_XGEOMETRY_LOG");
    if (log == nullptr) return;
    if (std::FILE* file = std::fopen(log, "a")) {
        std::fprintf(file, "XGetGeometry failed for 0x%lx\n", static_cast<unsigned long>(drawable));
        std::fclose(file);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Status XGetGeometry(Display* display, Drawable drawable,
                                                                      Window* root, int* x, int* y,
                                                                      unsigned int* width, unsigned int* height,
                                                                      unsigned int* border, unsigned int* depth) {
    using Query = decltype(&XGetGeometry);
    static const auto next = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XGetGeometry"));
    Status status = 0;
    if (!windowGone() && next != nullptr) status = next(display, drawable, root, x, y, width, height, border, depth);
    if (status == 0) {
        *width = 16777216;
        *height = 64;
        logFailure(drawable);
    }
    return status;
}
