// The program's own XGetGeometry, in front of libX11's (the program exports
// it, so the libraries loaded after it call this one).
//
// Mesa's software GLX loader asks the X server for the size of the window it
// draws into at the start of each frame (swrastGetDrawableInfo in
// src/glx/drisw_glx.c) and takes the width and height even when the request
// fails, which it does once another client has destroyed the window: they are
// then whatever its stack held. Qt Quick's render thread draws on its own, so
// a frame can begin between the window's destruction and the moment the
// program reads the notice of it. With some leftovers the driver makes a
// frame whose size overflows its 32-bit byte count, and the copy of that frame
// to the window reads far past the memory it got: a segmentation fault in
// XPutImage. Nothing the program does once it knows the window went can stop
// a frame that began before, so a failed query here answers an empty
// drawable: the driver makes its smallest frame for it, and the server drops
// that frame with an error, as the window no longer exists.

#include <dlfcn.h>

#include <X11/Xlib.h>

extern "C" Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y,
                               unsigned int* width, unsigned int* height, unsigned int* border,
                               unsigned int* depth) {
    using Query = decltype(&XGetGeometry);
    static const auto next = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XGetGeometry"));
    const Status status = next != nullptr ? next(display, drawable, root, x, y, width, height, border, depth) : 0;
    if (status == 0) {
        *root = 0;
        *x = *y = 0;
        *width = *height = *border = *depth = 0;
    }
    return status;
}
