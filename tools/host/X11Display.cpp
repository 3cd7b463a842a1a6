/*
 * Reads a window's on-screen pixels by opening a private X connection, finding the window's place
 * on the root window and copying that rectangle. Each pixel is then rescaled to 8 bits per colour
 * through the image's own masks.
 */
#include "X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>


namespace
{
    // Without a window manager these errors are expected on every run; reporting them
    // would only bury real messages.
    int ignoreError (Display*, XErrorEvent*)
    {
        // Returning at all is what keeps the process alive; Xlib ignores the value.
        return 0;
    }

    int channel (unsigned long pixel, unsigned long mask)
    {
        // A zero mask has no lowest set bit to find, so the loop below would never stop properly.
        if (mask == 0)
            return 0;

        int shift = 0;

        while (((mask >> shift) & 1u) == 0)
            ++shift;

        const auto maximum = mask >> shift;
        // Scales to 0..255 whatever the mask's width: with mask 0xf800, shift is 11 and maximum
        // 31, so a field of 16 gives 16 * 255 / 31 = 131.
        return (int) (((pixel & mask) >> shift) * 255u / maximum);
    }
}

void X11Display::installLenientErrorHandler()
{
    // The handler is process-wide, so it covers every X connection, including the one grabWindow
    // opens.
    XSetErrorHandler (ignoreError);
}

std::vector<std::uint32_t> X11Display::grabWindow (void* nativeWindowHandle, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr || width <= 0 || height <= 0)
        return pixels;

    const auto window = (Window) reinterpret_cast<std::uintptr_t> (nativeWindowHandle);
    const auto root = DefaultRootWindow (display);
    int x = 0, y = 0;
    Window child = 0;

    // The root window's pixels hold the embedded editor window as well as the host's.
    if (XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child) != 0)
    {
        if (auto* image = XGetImage (display, root, x, y, (unsigned int) width, (unsigned int) height,
                                     AllPlanes, ZPixmap))
        {
            pixels.reserve ((size_t) width * (size_t) height);

            for (int row = 0; row < height; ++row)
            {
                for (int column = 0; column < width; ++column)
                {
                    const auto pixel = XGetPixel (image, column, row);
                    // Alpha is forced opaque.
                    pixels.push_back (0xff000000u
                                      | ((std::uint32_t) channel (pixel, image->red_mask) << 16)
                                      | ((std::uint32_t) channel (pixel, image->green_mask) << 8)
                                      | (std::uint32_t) channel (pixel, image->blue_mask));
                }
            }

            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return pixels;
}
