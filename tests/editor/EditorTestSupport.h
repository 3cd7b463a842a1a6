#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

namespace juce
{
    // JUCE's Linux message loop step, which its own plug-in wrapper uses to pump messages;
    // runDispatchLoopUntil is compiled out with modal loops off.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editor_test
{
    /** Runs the message loop until done() holds or timeoutMs pass; returns done(). */
    inline bool pumpUntil (const std::function<bool()>& done, double timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    inline void pumpFor (double ms)
    {
        pumpUntil ([] { return false; }, ms);
    }

    /** Paints a component and its children into a fresh opaque image, as the toolkit would. */
    inline juce::Image render (juce::Component& component)
    {
        juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        component.paintEntireComponent (g, false);
        return image;
    }

    inline bool samePixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    inline int channelDistance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
    }

    /** What the host hears of each parameter: value changes and gesture edges. */
    struct HostEvents : public juce::AudioProcessorListener
    {
        static constexpr int maxParameters = 8;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
        {
            ++changes[(size_t) index];
            lastValue[(size_t) index] = newValue;
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            ++gestureBegins[(size_t) index];
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            ++gestureEnds[(size_t) index];
        }

        std::array<int, maxParameters> changes {};
        std::array<int, maxParameters> gestureBegins {};
        std::array<int, maxParameters> gestureEnds {};
        std::array<float, maxParameters> lastValue {};
    };
}
