#include "Win32Display.h"

#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

std::vector<std::uint32_t> Win32Display::grabWindow (void* nativeWindowHandle, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    auto window = static_cast<HWND> (nativeWindowHandle);
    RECT area;

    if (window == nullptr || width <= 0 || height <= 0 || ! GetWindowRect (window, &area))
        return pixels;

    // JUCE 7 paces its windows' repaints by the display's vertical blank, which Wine under
    // Xvfb never reports: ask the window and its children to paint what they hold now.
    RedrawWindow (window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);

    // Wine copies what a window painted to the X server a little later.
    const auto until = GetTickCount64() + 250;

    while (GetTickCount64() < until)
    {
        MSG message;

        while (PeekMessage (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessage (&message);
        }

        Sleep (10);
    }

    auto screen = GetDC (nullptr);
    auto memory = CreateCompatibleDC (screen);
    auto bitmap = CreateCompatibleBitmap (screen, width, height);
    auto previous = SelectObject (memory, bitmap);

    if (BitBlt (memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY))
    {
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof (info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;

        pixels.resize ((size_t) width * (size_t) height);
        SelectObject (memory, previous);

        if (GetDIBits (memory, bitmap, 0, (UINT) height, pixels.data(), &info, DIB_RGB_COLORS) != height)
            pixels.clear();

        for (auto& pixel : pixels)
            pixel |= 0xff000000u; // GDI leaves the alpha byte empty
    }
    else
    {
        SelectObject (memory, previous);
    }

    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return pixels;
}
