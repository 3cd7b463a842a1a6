#include "SpriteKnobLookAndFeel.h"

#include <cmath>

SpriteKnobLookAndFeel::SpriteKnobLookAndFeel() = default;

SpriteKnobLookAndFeel::~SpriteKnobLookAndFeel() = default;

int SpriteKnobLookAndFeel::frameIndexFor (float proportion, int numFrames)
{
    const auto lastFrame = numFrames - 1;
    const auto position = std::round ((double) lastFrame * (double) proportion);

    // An undefined position (a range of zero width) shows the first frame.
    if (std::isnan (position) || position < 0.0)
        return 0;

    if (position > (double) lastFrame)
        return lastFrame;

    return (int) position;
}

void SpriteKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int, int, int width, int height,
                                              float, float, float, juce::Slider& slider)
{
    if (! spriteSheet.isValid() || rows <= 0 || columns <= 0)
        return;

    // The linear position of the value, not the skewed one JUCE passes in: the frames are
    // rendered at evenly spaced values.
    const auto lo = slider.getMinimum();
    const auto hi = slider.getMaximum();
    const auto proportion = (float) ((slider.getValue() - lo) / (hi - lo));

    const auto frame = frameIndexFor (proportion, rows * columns);
    const auto row = frame / columns;
    const auto column = frame - columns * row;

    const auto frameWidth = spriteSheet.getWidth() / columns;
    const auto frameHeight = spriteSheet.getHeight() / rows;

    if (frameWidth == 0 || frameHeight == 0)
        return;

    // Drawn from the component's origin over its whole size, each axis stretched on its own.
    g.drawImage (spriteSheet, 0, 0, width, height,
                 column * frameWidth, row * frameHeight, frameWidth, frameHeight, false);
}
