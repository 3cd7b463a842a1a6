#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// JUCE's VST3 host wants its message manager, on this thread, for the whole run.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
