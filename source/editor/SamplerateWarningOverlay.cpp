#include "SamplerateWarningOverlay.h"

#include <BinaryData.h>

#include <atomic>

// Read by the editor tests (which declare it themselves) to see when the font is built.
namespace zarne_editor_probe
{
    std::atomic<int> warningFontBuilds { 0 };
}

const juce::Font& getKarmillaBoldFont()
{
    static const juce::Font font = []
    {
        zarne_editor_probe::warningFontBuilds.fetch_add (1);

        auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::KarmillaBold_ttf,
                                                                 (size_t) BinaryData::KarmillaBold_ttfSize);
        return juce::Font (typeface);
    }();

    return font;
}

SamplerateWarningOverlay::~SamplerateWarningOverlay() = default;

void SamplerateWarningOverlay::paint (juce::Graphics& g)
{
    // The overlay is not opaque, so the face is repainted beneath every fill and the tint
    // never deepens.
    g.fillAll (juce::Colour::fromFloatRGBA (0.5f, 0.0f, 0.0f, 0.5f));

    g.setFont (getKarmillaBoldFont().withHeight (scale * 3.5f));
    g.setColour (juce::Colours::white);
    g.drawFittedText ("WARNING: This beta version is optimised for 44.1kHz.",
                      getLocalBounds(), juce::Justification::centred, 3, 1.0f);
}
