#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The editor's timer, the parameter state's timer and the slider attachments all need
// JUCE's message manager for the whole run; no display is opened.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
