#pragma once

#include <juce_core/juce_core.h>

/**
    The block may come from any project, damaged or foreign, so nothing in it is trusted. JUCE's
    XML reader and value trees recurse once per nesting level (a few thousand levels overflow a
    host thread's stack), expand entities declared in a DOCTYPE, splice the text of an undeclared
    entity back in as elements, and slow down with the square of the attribute count. The text is
    therefore checked before it is parsed, against limits far above the five elements, eight
    attributes and two levels that we write.
*/
class SavedStateText
{
public:
    /** The XML text of a block in the processor's format ("VC2!", length, text), or an empty
        string when the block is not one or its text is not safe to hand to the XML reader. */
    static juce::String extract (const void* data, int sizeInBytes);

    /** Whether the text stays within the subset of XML that value trees are written in, and
        within the limits below. */
    static bool isSafeToParse (juce::String::CharPointerType text);

    /** False for a number whose exponent has so many digits that JUCE's number reader would
        overflow the int it gathers them in; such a value is read as no number at all. */
    static bool hasReadableExponent (const juce::String& number);

    static constexpr int maxDepth = 32;
    static constexpr int maxElements = 1024;
    static constexpr int maxAttributes = 4096;

private:
    SavedStateText() = delete;
};
