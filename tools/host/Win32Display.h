#pragma once

#include <cstdint>
#include <vector>

/** The GDI calls the editor snapshot needs, kept apart from JUCE's headers (windows.h's
    macros clash with JUCE's names). Windows only. */
namespace Win32Display
{
    /** The pixels on screen under the window, as 0xAARRGGBB, row by row; empty on failure.
        A hosted editor draws into a native child window of its own, which a component
        snapshot cannot see, so this reads the screen itself. */
    std::vector<std::uint32_t> grabWindow (void* nativeWindowHandle, int width, int height);
}
