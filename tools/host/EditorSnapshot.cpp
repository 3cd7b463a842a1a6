/*
 * Shows the plug-in's editor on the desktop, lets the message loop run for a while and copies the
 * window's pixels into an image. Linux and Windows read the pixels from the native window, other
 * systems let JUCE paint the component. It must run on the message thread. The picture is checked
 * only after the editor is gone and the plug-in released, so a failed grab still goes through the
 * same clean-up.
 */
#include "EditorSnapshot.h"

#if JUCE_LINUX
 #include "X11Display.h"
#elif JUCE_WINDOWS
 #include "Win32Display.h"
#endif

juce::Image EditorSnapshot::take (HostedPlugin& plugin, double sampleRate, int settleMilliseconds)
{
   #if JUCE_LINUX
    X11Display::installLenientErrorHandler();
   #endif

    auto& instance = plugin.getInstance();
    instance.prepareToPlay (sampleRate, 512);

    if (! instance.hasEditor())
        throw std::runtime_error ("the plug-in has no editor");

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

    if (editor == nullptr)
        throw std::runtime_error ("the plug-in did not create its editor");

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->toFront (false);

    // The stop must be scheduled before the loop starts, because runDispatchLoop returns only once
    // something stops it.
    juce::Timer::callAfterDelay (settleMilliseconds, []
    {
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();

    // Measured after the loop, so a resize made by the editor while settling is taken into
    // account.
    const auto width = editor->getWidth();
    const auto height = editor->getHeight();
    juce::Image picture;

   #if JUCE_LINUX || JUCE_WINDOWS
    if (auto* peer = editor->getPeer())
    {
       #if JUCE_LINUX
        const auto pixels = X11Display::grabWindow (peer->getNativeHandle(), width, height);
       #else
        const auto pixels = Win32Display::grabWindow (peer->getNativeHandle(), width, height);
       #endif

        // A grab of any other size is ignored. The picture then stays invalid and the check at the
        // end throws.
        if (pixels.size() == (size_t) width * (size_t) height)
        {
            picture = juce::Image (juce::Image::ARGB, width, height, false);
            juce::Image::BitmapData data (picture, juce::Image::BitmapData::writeOnly);

            // Pixels lie row by row: at width 400, x = 3 and y = 2 read index 2 * 400 + 3 = 803.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    data.setPixelColour (x, y, juce::Colour (pixels[(size_t) (y * width + x)]));
        }
    }
   #else
    // Elsewhere the hosted view paints itself into an image; a native child window's
    // pixels may be missing from it.
    picture = editor->createComponentSnapshot (editor->getLocalBounds());
   #endif

    editor->setVisible (false);
    editor->removeFromDesktop();
    // The editor refers to the plug-in instance, so it is deleted while the instance is still
    // there.
    editor.reset();
    instance.releaseResources();

    if (! picture.isValid())
        throw std::runtime_error ("could not read the editor's pixels");

    return picture;
}
