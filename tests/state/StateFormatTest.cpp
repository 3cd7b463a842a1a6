/*
 * Pins down the bytes that a save produces: the magic, a little-endian length, the XML text and a
 * final zero byte. The tests compare whole blocks or whole texts, so a change in number formatting
 * or element order fails here too.
 */
#include "StateTestSupport.h"

#include <gtest/gtest.h>

using namespace StateTest;

TEST (StateFormat, FreshInstanceSavesItsDocumentByteForByte)
{
    TheZarneAudioProcessor processor;

    const std::string document = documentWith (param ("p0", "0.5") + param ("p1", "0.5")
                                               + param ("p2", "1.0") + param ("p3", "0.0"));
    const auto length = (std::uint8_t) document.size();
    // Below 256 the length fits in its first byte, which is why the other three can be written as
    // 0.
    ASSERT_LT (document.size(), 256u);

    std::vector<std::uint8_t> expected { 'V', 'C', '2', '!', length, 0, 0, 0 };
    expected.insert (expected.end(), document.begin(), document.end());
    expected.push_back (0);

    const auto block = save (processor);
    EXPECT_EQ (bytesOf (block), expected);
    // Nine is 4 bytes of magic, 4 of length and the final zero, which the length does not count.
    EXPECT_EQ (block.getSize(), document.size() + 9);
}

TEST (StateFormat, SavesTheValuesOfTheMomentWithAllTheirDigits)
{
    TheZarneAudioProcessor processor;

    // Saved straight away, before the parameter state's timer could write them into its tree.
    setValues (processor, { 0.25f, 0.3f, 0.07f, 1.0f });
    const auto first = save (processor);

    // p1 holds the float just below 0.3f.
    EXPECT_EQ (textOf (first), documentWith (param ("p0", "0.25") + param ("p1", "0.2999999821186066")
                                             + param ("p2", "0.07000000029802322") + param ("p3", "1.0")));
    EXPECT_EQ (bytesOf (save (processor)), bytesOf (first)) << "saving twice gives the same bytes";
}

TEST (StateFormat, SavingReplacesWhateverTheDestinationHeld)
{
    TheZarneAudioProcessor processor;

    juce::MemoryBlock destination (1000);
    destination.fillWith (0xab);
    processor.getStateInformation (destination);

    EXPECT_EQ (bytesOf (destination), bytesOf (save (processor)));
}
