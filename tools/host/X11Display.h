#pragma once

#include <cstdint>
#include <vector>

/** The few Xlib calls the editor snapshot needs, kept apart from JUCE's headers (Xlib's
    macros clash with JUCE's names). Linux only. */
namespace X11Display
{
    /** Bare Xvfb has no window manager, and JUCE's window code then draws harmless BadAtom
        errors that Xlib's default handler turns into an exit; JUCE only installs a lenient
        handler for its own stand-alone applications. */
    void installLenientErrorHandler();

    /** The pixels on screen under the window, as 0xAARRGGBB, row by row; empty on failure. */
    std::vector<std::uint32_t> grabWindow (void* nativeWindowHandle, int width, int height);
}
