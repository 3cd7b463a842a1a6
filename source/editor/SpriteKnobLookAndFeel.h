#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Draws a rotary slider as one frame of a pre-rendered sprite sheet.

    The sheet is a grid of rows x columns equal frames, numbered row by row from the top
    left; frame 0 shows the lowest value of the slider's range and the last frame the
    highest. Everything other than the rotary knob itself keeps LookAndFeel_V4's drawing.
*/
class SpriteKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SpriteKnobLookAndFeel();
    ~SpriteKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

    /** The frame that a value at linear position proportion (0 to 1) of the range shows. */
    static int frameIndexFor (float proportion, int numFrames);

    juce::Image spriteSheet;
    int rows = 0;
    int columns = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteKnobLookAndFeel)
};
