#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The warning font, built from the embedded TrueType data on the first call and shared
    by every overlay of every instance loaded from this module. */
const juce::Font& getKarmillaBoldFont();

/**
    The half-transparent red strip that tells the user the host's sample rate is not the
    one the networks were trained at. The editor places it, sets its scale and shows it.
*/
class SamplerateWarningOverlay : public juce::Component
{
public:
    ~SamplerateWarningOverlay() override;

    void paint (juce::Graphics& g) override;

    /** Pixels per design unit; the editor's resized writes it. */
    float scale = 3.0f;

private:
    JUCE_LEAK_DETECTOR (SamplerateWarningOverlay)
};
