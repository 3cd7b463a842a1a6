#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The parameter state runs a timer, so JUCE's message manager must exist for the whole run.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
