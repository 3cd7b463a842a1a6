/*
 * Checks what a restore does with documents it accepts: which parameters it sets, how often the
 * host is notified, and which parts of the text survive into the next save. Most tests restore a
 * block into a fresh or prepared processor, compare its values, and then save again, because the
 * restored document itself stays behind as the state that later saves write out. A
 * NotificationCounter is created after the setup, so it counts only what the restore causes.
 */
#include "StateTestSupport.h"

#include <gtest/gtest.h>

using namespace StateTest;

namespace
{
// Every value differs from its default (0.5, 0.5, 1.0, 0.0), so falling back to a default can be
// told from keeping the old value.
const Values others { 0.8f, 0.2f, 0.4f, 1.0f };

// Takes text instead of numbers so that spellings such as "5e-1" or "0.0000" reach the document
// unchanged.
std::string allFour (const char* p0, const char* p1, const char* p2, const char* p3)
{
    return param ("p0", p0) + param ("p1", p1) + param ("p2", p2) + param ("p3", p3);
}
} // namespace

TEST (StateRestore, RoundTripSetsEachChangedParameterAndNotifiesTheHostOnce)
{
    TheZarneAudioProcessor source;
    // All four differ from the defaults of a fresh target, so each must be set and notified
    // exactly once.
    setValues (source, { 0.25f, 0.75f, 0.3f, 1.0f });
    const auto block = save (source);

    TheZarneAudioProcessor target;
    NotificationCounter counter (target);
    restore (target, block);

    // Compared with the source and not with the literals, because setting 0.3 leaves the parameter
    // at a neighbouring float.
    EXPECT_EQ (valuesOf (target), valuesOf (source));
    EXPECT_EQ (counter.counts, (std::array<int, 4> { 1, 1, 1, 1 }));
    EXPECT_EQ (bytesOf (save (target)), bytesOf (block));

    restore (target, block);
    EXPECT_EQ (counter.total(), 4) << "values that are already equal are not set again";
    EXPECT_EQ (valuesOf (target), valuesOf (source));
}

TEST (StateRestore, OnlyParametersWhoseValueDiffersAreSet)
{
    TheZarneAudioProcessor source;
    // p0 and p2 are given their default values, which the target already has, so only p1 and p3
    // may notify.
    setValues (source, { 0.5f, 0.9f, 1.0f, 1.0f });

    TheZarneAudioProcessor target;
    NotificationCounter counter (target);
    restore (target, save (source));

    EXPECT_EQ (counter.counts, (std::array<int, 4> { 0, 1, 0, 1 }));
    EXPECT_EQ (valuesOf (target), valuesOf (source));
}

TEST (StateRestore, TextIsCutToTheDataAndToItsFirstZeroByte)
{
    // Again no value is a default, so a block that is rejected fails on all four parameters.
    const auto document = documentWith (allFour ("0.25", "0.75", "0.0", "1.0"));
    const auto length = (std::uint32_t) document.size();

    // The text ends at whichever comes first: the length field, the end of the data or a zero
    // byte. In the last case the length covers the 6 extra bytes, a zero and "<junk", so only the
    // zero byte keeps the junk out of the XML.
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        { "length field beyond the data", makeBlock (document, length + 1000) },
        { "no final zero byte", makeBlock (document, length, false) },
        { "largest length field, no final zero", makeBlock (document, 0x7fffffff, false) },
        { "length field counting the zero byte", makeBlock (document, length + 1) },
        { "bytes after the zero byte", makeBlock (document + std::string ("\0<junk", 6), length + 6) },
    };

    for (const auto& c : cases)
    {
        TheZarneAudioProcessor processor;
        restore (processor, c.block);
        EXPECT_EQ (valuesOf (processor), (Values { 0.25f, 0.75f, 0.0f, 1.0f })) << c.name;
    }
}

TEST (StateRestore, RootTagInAnotherLetterCaseIsAcceptedAndKept)
{
    TheZarneAudioProcessor processor;

    restore (processor, blockFor (documentWith (param ("p0", "0.25"), "thezarnequillmoor")));
    EXPECT_EQ (processor.gainParameter->value.load(), 0.25f);

    const auto text = textOf (save (processor));
    // rfind with position 0 can match only at the very start, so this tests that the text begins
    // with the declaration and the lower-case root.
    EXPECT_EQ (text.rfind (declaration + "<thezarnequillmoor>", 0), 0u) << text;
    EXPECT_NE (text.find ("</thezarnequillmoor>"), std::string::npos) << text;

    // Later restores compare with the tag the tree now has, again ignoring case.
    restore (processor, blockFor (documentWith (param ("p0", "0.75"), "THEZARNEQUILLMOOR")));
    EXPECT_EQ (processor.gainParameter->value.load(), 0.75f);

    restore (processor, blockFor (documentWith (param ("p0", "0.5"))));
    EXPECT_EQ (processor.gainParameter->value.load(), 0.5f);
}

TEST (StateRestore, ParametersTheDocumentDoesNotNameKeepTheirValuesAndAreSavedWithThem)
{
    TheZarneAudioProcessor processor;
    setValues (processor, { 0.5f, 0.75f, 0.3f, 1.0f });
    save (processor);  // the parameter state has written every value, so none is pending

    // Starts from the values actually held, since 0.3 is not stored exactly as the literal; only
    // p0 is expected to move.
    auto expected = valuesOf (processor);
    expected[0] = 0.25f;

    NotificationCounter counter (processor);
    restore (processor, blockFor (documentWith (param ("p0", "0.25"))));

    EXPECT_EQ (valuesOf (processor), expected);
    EXPECT_EQ (counter.counts, (std::array<int, 4> { 1, 0, 0, 0 }));

    const auto block = save (processor);
    // The restored document had p0 alone. The save adds elements for the other three with their
    // current values, so the block is complete and a fresh instance can be restored from it.
    EXPECT_EQ (textOf (block), documentWith (param ("p0", "0.25") + param ("p1", "0.75")
                                             + param ("p2", "0.2999999821186066") + param ("p3", "1.0")));

    TheZarneAudioProcessor reloaded;
    restore (reloaded, block);
    EXPECT_EQ (valuesOf (reloaded), valuesOf (processor));
}

TEST (StateRestore, ParamWithoutValueSetsTheDefault)
{
    TheZarneAudioProcessor processor;
    setValues (processor, others);

    NotificationCounter counter (processor);
    // An element without a value is not the same as a missing element: the first resets the
    // parameter to its default, the second leaves it alone.
    restore (processor, blockFor (documentWith ("<PARAM id=\"p0\"/><PARAM id=\"p1\"/><PARAM id=\"p2\"/><PARAM id=\"p3\"/>")));

    EXPECT_EQ (valuesOf (processor), (Values { 0.5f, 0.5f, 1.0f, 0.0f }));
    EXPECT_EQ (counter.counts, (std::array<int, 4> { 1, 1, 1, 1 }));
}

TEST (StateRestore, AnEqualValueIsNotSetAndIsSavedAgainAsWritten)
{
    TheZarneAudioProcessor processor;
    NotificationCounter counter (processor);

    // Four unusual spellings of the defaults 0.5, 0.5, 1.0 and 0.0. They are equal as numbers, so
    // nothing is set and the texts stay as they were.
    const auto document = documentWith (allFour ("0.50", "5e-1", "1", "0.0000"));
    restore (processor, blockFor (document));

    EXPECT_EQ (counter.total(), 0);
    EXPECT_EQ (valuesOf (processor), (Values { 0.5f, 0.5f, 1.0f, 0.0f }));
    EXPECT_EQ (textOf (save (processor)), document);

    processor.gainParameter->setValueNotifyingHost (0.25f);
    // Only the parameter that changed has its text rewritten; the other three keep their odd
    // spellings.
    EXPECT_EQ (textOf (save (processor)), documentWith (allFour ("0.25", "5e-1", "1", "0.0000")));
}

TEST (StateRestore, StoredValuesAreLimitedToTheRangeAndSnappedToHundredths)
{
    // Snapping goes to the nearest hundredth, halves upwards: 0.125 is 12.5 hundredths and becomes
    // 0.13, 0.004999 is 0.4999 hundredths and becomes 0. Values outside the range end at its
    // limits. None of the results is 0.8, the value p0 starts from, so each case must notify
    // exactly once.
    const struct
    {
        const char* stored;
        float expected;
    } cases[] = {
        { "1.7", 1.0f },
        { "0.333", 0.33f },
        { "-0.2", 0.0f },
        { "0.125", 0.13f },
        { "0.004999", 0.0f },
        { "0.995", 1.0f },
        { " 0.25", 0.25f },
        { "1e39", 1.0f },   // finite, though beyond a float
        { "abc", 0.0f },    // text without a number reads as 0
    };

    for (const auto& c : cases)
    {
        TheZarneAudioProcessor processor;
        setValues (processor, others);
        NotificationCounter counter (processor);

        restore (processor, blockFor (documentWith (param ("p0", c.stored))));

        // Allows for the last bits, in which a snapped value such as 0.33 can differ from the
        // literal.
        EXPECT_FLOAT_EQ (processor.gainParameter->value.load(), c.expected) << c.stored;
        EXPECT_EQ (counter.counts[0], 1) << c.stored;
        EXPECT_EQ (counter.total(), 1) << c.stored;
    }
}

TEST (StateRestore, NonFiniteValueLeavesItsParameterAsTheLastValidOneSetIt)
{
    TheZarneAudioProcessor processor;
    setValues (processor, others);

    // For p0 and p2 the valid first value stands although a non-finite one follows. p1 has only
    // "inf" and keeps 0.2. Both texts for p3 have exponents beyond a 32-bit int, 4047683716 and
    // -2147483649, and p3 is expected to keep 1.0.
    restore (processor, blockFor (documentWith (param ("p0", "0.25") + param ("p0", "nan")
                                                + param ("p1", "inf") + param ("p2", "0.7") + param ("p2", "-inf")
                                                + param ("p3", "0.370e004047683716") + param ("p3", "1e-0000000000000000002147483649"))));

    TheZarneAudioProcessor reference;
    // Set through the same path as the processor's starting values, so both sides are snapped
    // alike and can be compared exactly.
    setValues (reference, { 0.25f, 0.2f, 0.7f, 1.0f });
    EXPECT_EQ (valuesOf (processor), valuesOf (reference));

    // The damaged texts are not saved again: a reload gives the same values.
    const auto text = textOf (save (processor));
    EXPECT_EQ (text.find ("nan"), std::string::npos) << text;
    EXPECT_EQ (text.find ("inf"), std::string::npos) << text;

    TheZarneAudioProcessor reloaded;
    restore (reloaded, save (processor));
    EXPECT_EQ (valuesOf (reloaded), valuesOf (processor));
}

TEST (StateRestore, UnknownIdsAndOtherElementsAreKeptAndSavedAgain)
{
    TheZarneAudioProcessor processor;
    NotificationCounter counter (processor);

    const std::string unknown = "<PARAM id=\"p4\" value=\"0.9\"/><PARAM id=\"P0\" value=\"0.9\"/><PARAM value=\"0.9\"/>"
                                "<Knob id=\"p1\" value=\"0.25\"/>"
                                "<Extra note=\"a &amp; b\"><PARAM id=\"p2\" value=\"0.1\"/></Extra>";

    restore (processor, blockFor (declaration + ("<TheZarneQuillmoor version=\"2\">" + unknown + "</TheZarneQuillmoor>")));

    // Any direct child with a parameter's id sets it, whatever its tag; "P0" and nested elements do not.
    EXPECT_EQ (valuesOf (processor), (Values { 0.5f, 0.25f, 1.0f, 0.0f }));
    // Knob moves p1 from 0.5 to 0.25. The 0.1 nested in Extra would have moved p2 if nested
    // elements counted.
    EXPECT_EQ (counter.counts, (std::array<int, 4> { 0, 1, 0, 0 }));

    // Kept elements come first in their old order, then new ones for the parameters without an
    // element. p1 gets none, because Knob already carries its id and value.
    EXPECT_EQ (textOf (save (processor)),
               declaration + ("<TheZarneQuillmoor version=\"2\">" + unknown
                              + param ("p0", "0.5") + param ("p2", "1.0") + param ("p3", "0.0") + "</TheZarneQuillmoor>"));
}

TEST (StateRestore, AttributesStayTextAsTheDocumentWroteThem)
{
    TheZarneAudioProcessor processor;
    setValues (processor, others);

    // JUCE's own conversion would decode this into binary data with a size of -1 and throw.
    const auto binaryLooking = std::string ("<PARAM id=\"p0\" base64:value=\"-1.AAAA\"/>");
    restore (processor, blockFor (documentWith (binaryLooking)));

    // p0 was at 0.8, so 0.5 shows that the element was found by its id and treated as one without
    // a value.
    EXPECT_EQ (processor.gainParameter->value.load(), 0.5f) << "no \"value\" attribute: the default";
    EXPECT_NE (textOf (save (processor)).find ("base64:value=\"-1.AAAA\""), std::string::npos);

    // Of a repeated attribute the last one counts, for the parameter and for the next save alike.
    restore (processor, blockFor (documentWith ("<PARAM id=\"p1\" value=\"0.1\" value=\"0.9\"/>")));
    EXPECT_EQ (processor.trebleParameter->value.load(), 0.9f);

    // Confirms that the save carries 0.9 too; if the tree had kept the 0.1, the reloaded instance
    // would differ.
    TheZarneAudioProcessor reloaded;
    restore (reloaded, save (processor));
    EXPECT_EQ (valuesOf (reloaded), valuesOf (processor));
}

TEST (StateRestore, DocumentsUpToTheNestingAndSizeLimitsAreAccepted)
{
    // Opens `levels` elements inside one another. The root is a level as well, so nested (31)
    // reaches 32.
    const auto nested = [] (int levels)
    {
        std::string open, close;

        for (int i = 0; i < levels; ++i)
        {
            open += "<a>";
            close += "</a>";
        }

        return open + close;
    };

    const auto repeated = [] (const std::string& piece, int times)
    {
        std::string result;

        for (int i = 0; i < times; ++i)
            result += piece;

        return result;
    };

    // Puts `count` attributes on a single element, with distinct names a0, a1 and so on, so that
    // none repeats another.
    const auto attributes = [] (int count)
    {
        std::string result = "<x";

        for (int i = 0; i < count; ++i)
            result += " a" + std::to_string (i) + "=\"\"";

        return result + "/>";
    };

    // Counts as one element with two attributes. With the root, 1022 more elements make 1024, and
    // 4094 more attributes make 4096; one more of either is over the limit.
    const auto p0 = param ("p0", "0.25");

    // Limits: 32 levels counting the root, 1024 elements counting the root, 4096 attributes in all.
    const struct
    {
        const char* name;
        std::string elements;
        bool accepted;
    } cases[] = {
        { "32 levels", p0 + nested (31), true },
        { "33 levels", p0 + nested (32), false },
        { "1024 elements", p0 + repeated ("<x/>", 1022), true },
        { "1025 elements", p0 + repeated ("<x/>", 1023), false },
        { "4096 attributes", p0 + attributes (4094), true },
        { "4097 attributes", p0 + attributes (4095), false },
    };

    for (const auto& c : cases)
    {
        TheZarneAudioProcessor processor;
        restore (processor, blockFor (documentWith (c.elements)));
        // Going over a limit rejects the whole document: p0 comes before the excess, yet it stays
        // at its default of 0.5.
        EXPECT_EQ (processor.gainParameter->value.load(), c.accepted ? 0.25f : 0.5f) << c.name;
    }
}
