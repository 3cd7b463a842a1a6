/*
 * Feeds damaged, foreign and random state blocks to the processor and checks that they leave it
 * usable. The first two tests set known values, restore something unacceptable, and compare values
 * and saved bytes with those taken before; blocks from the fixed list must also cause no
 * notifications. The last test runs 3000 generated blocks through one long-lived processor. There
 * a block may be accepted, so it checks only that values are legal and that a save reloads to the
 * same values.
 */
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace StateTest;

namespace
{
// Each value differs from its parameter's default (0.5, 0.5, 1.0, 0.0), and p0 also differs from
// the 0.25 that the blocks carry. A reset to defaults or a partly applied document therefore shows
// up.
const Values others { 0.8f, 0.2f, 0.4f, 1.0f };

std::string repeated (const std::string& piece, int times)
{
    // `times` must not be negative, since it is cast to an unsigned size for the reserve. With
    // "<a>" and 100000 it makes 300000 bytes.
    std::string result;
    result.reserve (piece.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        result += piece;

    return result;
}

// The document an instance at `others` saves, with one of its values replaced.
std::string ownDocumentWithValue (const std::string& stored)
{
    // p1 to p3 keep the text of their current values, so the replaced p0 is the one thing in the
    // document that could change anything.
    TheZarneAudioProcessor processor;
    setValues (processor, others);
    auto text = textOf (save (processor));
    const std::string gain = "<PARAM id=\"p0\" value=\"";
    // `start` is the first character after the opening quote, and the search from there finds the
    // closing one, so only the text between the quotes is replaced. This relies on the save
    // writing id before value, separated by one space.
    const auto start = text.find (gain) + gain.size();
    return text.replace (start, text.find ('"', start) - start, stored);
}

struct HostileBlock
{
    std::string name;
    juce::MemoryBlock block;
};

std::vector<HostileBlock> hostileBlocks()
{
    // Accepted, this document would move p0 from 0.8 to 0.25, so a damaged variant that still gets
    // through is noticed.
    const auto valid = documentWith (param ("p0", "0.25"));
    const auto validLength = (std::uint32_t) valid.size();
    const auto p0 = param ("p0", "0.25");

    // The number given to makeBlock is the length written in the header, which need not match the
    // text. A bare 0x7fffffff is acceptable over a good document, so the two cases using it have
    // bad text instead. The explicit 20 keeps the zero byte after the 19 characters of the root
    // tag; reading stops there and leaves the root unclosed. The nesting, element and attribute
    // cases go far past the limits of 32, 1024 and 4096, and most put a good p0 first to catch a
    // reader that applies values before it has seen the whole document.
    std::vector<HostileBlock> blocks {
        { "empty", {} },
        { "size 4", juce::MemoryBlock ("VC2!", 4) },
        { "size 8", juce::MemoryBlock (blockFor (valid).getData(), 8) },
        { "magic VC1!", makeBlock (valid, validLength, true, "VC1!") },
        { "magic vc2!", makeBlock (valid, validLength, true, "vc2!") },
        { "magic of zeros", makeBlock (valid, validLength, true, "\0\0\0\0") },
        { "length 0", makeBlock (valid, 0) },
        { "length 2^31", makeBlock (valid, 0x80000000u) },
        { "length 2^32 - 1", makeBlock (valid, 0xffffffffu) },
        { "length cuts the document short", makeBlock (valid, validLength - 5) },
        { "huge length over a few bytes of garbage", makeBlock ("garbage", 0x7fffffffu, false) },
        { "huge length, one byte", makeBlock ("<", 0x7fffffffu, false) },
        { "not XML", blockFor ("hello") },
        { "empty text", blockFor ("") },
        { "declaration only", blockFor (declaration) },
        { "unterminated start tag", blockFor ("<TheZarneQuillmoor") },
        { "unclosed root", blockFor (declaration + ("<TheZarneQuillmoor>" + p0)) },
        { "unclosed child", blockFor (declaration + ("<TheZarneQuillmoor><PARAM id=\"p0\" value=\"0.25\"></TheZarneQuillmoor>")) },
        { "unterminated attribute value", blockFor (declaration + ("<TheZarneQuillmoor><PARAM id=\"p0\" value=\"0.25/></TheZarneQuillmoor>")) },
        { "unterminated comment", blockFor (documentWith (p0 + "<!-- ")) },
        { "unterminated CDATA", blockFor (documentWith (p0 + "<![CDATA[ ")) },
        { "processing instruction then text inside the root", blockFor (documentWith (p0 + "<?x?> text")) },
        { "foreign root", blockFor (documentWith (p0, "OtherPlugin")) },
        { "root with a suffix", blockFor (documentWith (p0, "TheZarneQuillmoorX")) },
        { "root with a namespace", blockFor (documentWith (p0, "x:TheZarneQuillmoor")) },
        { "zero byte inside the document", makeBlock (declaration + std::string ("<TheZarneQuillmoor>\0", 20) + p0 + "</TheZarneQuillmoor>", 1000) },
        { "zero byte first", makeBlock (std::string ("\0", 1) + valid, validLength + 1) },
        { "invalid UTF-8 in a value", blockFor (documentWith (param ("p0", "0.25\xff"))) },
        { "overlong UTF-8 in a value", blockFor (documentWith (param ("p0", "0.25\xc0\xaf"))) },
        { "lone continuation byte", blockFor (documentWith ("\x80" + p0)) },
        { "truncated sequence at the end of the data", makeBlock (valid + "\xf0", validLength + 1, false) },
        { "non-ASCII in the root tag", blockFor (documentWith (p0, "TheZarneQuillmoor\xc3\xa9")) },
        { "deep nesting", blockFor (documentWith (p0 + repeated ("<a>", 100000) + repeated ("</a>", 100000))) },
        { "deep nesting, never closed", blockFor (documentWith (p0 + repeated ("<a>", 100000))) },
        { "deep nesting under a foreign root", blockFor (documentWith (repeated ("<a>", 100000) + repeated ("</a>", 100000), "Other")) },
        { "DOCTYPE with an entity", blockFor ("<!DOCTYPE x [<!ENTITY v \"0.25\">]><TheZarneQuillmoor><PARAM id=\"p0\" value=\"&v;\"/></TheZarneQuillmoor>") },
        { "undeclared entity that spells elements", blockFor (documentWith ("&" + p0 + ";")) },
        { "undeclared entity in a value", blockFor (documentWith (param ("p0", "&x;0.25"))) },
        { "thousands of elements", blockFor (documentWith (repeated (p0, 5000))) },
        { "thousands of elements under a foreign root", blockFor (documentWith (repeated (p0, 5000), "Other")) },
        { "a hundred thousand attributes", blockFor (documentWith ("<x" + repeated (" a=\"\"", 100000) + "/>" + p0)) },
    };

    // These documents are well-formed, so only the check on the number can stop them. 1e400 is too
    // large even for a double and becomes infinite, unlike 1e39, which is finite and would be
    // limited to 1.
    for (const auto* stored : { "nan", "-nan", "NaN", "inf", "-inf", "1e400" })
        blocks.push_back ({ std::string ("stored value ") + stored, blockFor (ownDocumentWithValue (stored)) });

    return blocks;
}
} // namespace

TEST (HostileState, BlocksThatChangeNothing)
{
    for (const auto& hostile : hostileBlocks())
    {
        // A new processor for each block keeps one case from hiding or causing a failure in the
        // next.
        TheZarneAudioProcessor processor;
        setValues (processor, others);
        const auto values = valuesOf (processor);
        const auto before = save (processor);

        // Counting starts after setValues, so the notifications of the setup are not included.
        NotificationCounter counter (processor);
        restore (processor, hostile.block);

        EXPECT_EQ (valuesOf (processor), values) << hostile.name;
        EXPECT_EQ (counter.total(), 0) << hostile.name;
        // Equal bytes prove more than equal values: an unknown element or another root tag taken
        // over from the block would change the save but no parameter.
        EXPECT_EQ (bytesOf (save (processor)), bytesOf (before)) << hostile.name;
    }
}

TEST (HostileState, NullDataChangesNothing)
{
    TheZarneAudioProcessor processor;
    setValues (processor, others);
    const auto values = valuesOf (processor);
    const auto before = save (processor);

    processor.setStateInformation (nullptr, 0);
    // A size of 100 is more than the 8 header bytes, so a check of the size alone would let this
    // null pointer through.
    processor.setStateInformation (nullptr, 100);

    EXPECT_EQ (valuesOf (processor), values);
    EXPECT_EQ (bytesOf (save (processor)), bytesOf (before));
}

// Whatever arrives, the parameters end on the grid of their range, and the block saved afterwards
// restores to the same values: a project saved after a bad load reloads as it sounded.
TEST (HostileState, RandomBlocksLeaveAValidSelfConsistentState)
{
    // The last token is built from a count and a character because a plain "\0" literal would
    // become an empty string.
    const std::string tokens[] = { "<", ">", "/>", "</", "TheZarneQuillmoor", "thezarnequillmoor", "PARAM", "Other",
                                   " ", "\n", "id=", "value=", "=", "\"", "'", "p0", "p1", "p2", "p3", "P0",
                                   "0.25", "0.5", "1.7", "-3", "nan", "inf", "abc", "&amp;", "&", "&#60;", "&#x3C;",
                                   ";", "<!--", "-->", "<?", "?>", "<![CDATA[", "]]>", "<!DOCTYPE", "base64:",
                                   "\xff", "\xc3\xa9", std::string (1, '\0') };

    // Both instances live through the whole loop, so each block meets whatever tree and root tag
    // earlier ones left behind. The seed is fixed and a failure repeats, but iteration 1500 can
    // depend on the 1500 before it and has to be reproduced from the start.
    TheZarneAudioProcessor processor;
    TheZarneAudioProcessor reloaded;
    const auto valid = bytesOf (save (processor));
    juce::Random random (20270101);

    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        juce::MemoryBlock block;

        switch (iteration % 5)
        {
            case 0:  // raw bytes
            {
                // Sizes run from 0 to 63, so empty blocks and blocks shorter than the header occur
                // too.
                block.setSize ((size_t) random.nextInt (64));

                for (size_t i = 0; i < block.getSize(); ++i)
                    block[i] = (char) random.nextInt (256);

                break;
            }

            case 1:  // a valid block with a few bytes changed
            {
                auto bytes = valid;

                // The loop runs one to four times. A change can hit the magic, the length or the
                // text, and two changes may land on the same byte.
                for (int n = 1 + random.nextInt (4); --n >= 0;)
                    bytes[(size_t) random.nextInt ((int) bytes.size())] = (std::uint8_t) random.nextInt (256);

                block = juce::MemoryBlock (bytes.data(), bytes.size());
                break;
            }

            case 2:  // a well-formed document of odd elements and values
            {
                const char* const roots[] = { "TheZarneQuillmoor", "THEZARNEQUILLMOOR", "Other" };
                const char* const tags[] = { "PARAM", "PARAM", "PARAM", "Knob", "param" };
                const char* const ids[] = { "p0", "p1", "p2", "p3", "P0", "p4", "" };
                const char* const storedValues[] = { "0.25", "0.50", "1", "1.7", "-3", "1e39", "0.333", "nan",
                                                     "-nan", "inf", "-inf", "1e400", "abc", "", " 0.7", "0.5 dB" };

                std::string elements;

                for (int n = random.nextInt (8); --n >= 0;)
                {
                    elements += std::string ("<") + tags[random.nextInt (juce::numElementsInArray (tags))];

                    // About one element in eight gets no id.
                    if (random.nextInt (8) != 0)
                        elements += std::string (" id=\"") + ids[random.nextInt (juce::numElementsInArray (ids))] + "\"";

                    // Zero, one or two value attributes: none asks for the default, and of two the
                    // last one counts.
                    for (int m = random.nextInt (3); --m >= 0;)
                        elements += std::string (" value=\"") + storedValues[random.nextInt (juce::numElementsInArray (storedValues))] + "\"";

                    elements += random.nextInt (6) != 0 ? "/>" : "><!-- --><a/></x>";
                }

                block = blockFor (documentWith (elements, roots[random.nextInt (juce::numElementsInArray (roots))]));
                break;
            }

            default:  // a well-formed header over a soup of XML pieces
            {
                // Cases 3 and 4 both come here, two iterations in five. The header matches the
                // text, so the pieces get as far as the XML reader; starting half of them with the
                // root tag gives more of them a chance of being accepted.
                std::string text = random.nextBool() ? "<TheZarneQuillmoor>" : "";

                for (int n = 1 + random.nextInt (40); --n >= 0;)
                    text += tokens[random.nextInt (juce::numElementsInArray (tokens))];

                block = blockFor (text);
                break;
            }
        }

        restore (processor, block);
        const auto values = valuesOf (processor);

        for (const auto v : values)
        {
            // NaN fails here as well, because both comparisons are false for it.
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << "iteration " << iteration << ": " << v;
            // A value on the grid is a whole number of hundredths: 0.07 gives about 7 and passes,
            // while an unsnapped 0.333 gives 33.3 and fails. The tolerance covers float rounding.
            ASSERT_NEAR (v * 100.0f, std::round (v * 100.0f), 1.0e-3f) << "iteration " << iteration;
        }

        const auto saved = save (processor);
        // `reloaded` still holds the values of the previous iteration, so a changed parameter that
        // is absent from the save would keep its old value and fail the comparison.
        restore (reloaded, saved);
        ASSERT_EQ (valuesOf (reloaded), values) << "iteration " << iteration << ": " << textOf (saved);
    }
}
