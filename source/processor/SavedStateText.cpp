#include "SavedStateText.h"

juce::String SavedStateText::extract (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != juce::ByteOrder::littleEndianInt ("VC2!"))
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength <= 0)
        return {};

    // A length beyond the data is cut to it, and the text ends at its first zero byte.
    const auto textLength = juce::jmin (sizeInBytes - 8, declaredLength);

    if (! juce::CharPointer_UTF8::isValidString (bytes + 8, textLength))
        return {};

    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);

    // isValidString lets overlong forms through; written out again they come out shorter.
    if (juce::String (text.toUTF32()).getCharPointer().sizeInBytes() != text.getCharPointer().sizeInBytes())
        return {};

    if (! isSafeToParse (text.getCharPointer()))
        return {};

    return text;
}

bool SavedStateText::hasReadableExponent (const juce::String& number)
{
    // Far beyond any double's exponent, and far below what overflows an int.
    constexpr int maxSignificantExponentDigits = 6;

    for (auto p = number.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != 'e' && *p != 'E')
            continue;

        auto digits = p + 1;

        if (*digits == '+' || *digits == '-')
            ++digits;

        while (*digits == '0')
            ++digits;

        int numDigits = 0;

        for (; digits.isDigit(); ++digits)
            if (++numDigits > maxSignificantExponentDigits)
                return false;
    }

    return true;
}

// Walks the text the way the reader does, over the subset of XML that value trees are written
// in (plus comments, CDATA, and processing instructions before the root), and refuses everything
// else; so a text that passes is nested exactly as deeply as the reader will recurse.
bool SavedStateText::isSafeToParse (juce::String::CharPointerType p)
{
    int depth = 0, numElements = 0, numAttributes = 0;

    const auto skipSpace = [&p]
    {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
    };

    // The reader's name characters, less the non-ASCII letters it also takes.
    const auto isNameCharacter = [] (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    };

    const auto skipName = [&p, &isNameCharacter]
    {
        const auto start = p;

        while (isNameCharacter (*p))
            ++p;

        return p != start;
    };

    // 1 when a section from opening to closing was skipped, 0 when none starts here, -1 when it
    // never ends.
    const auto skipSection = [&p] (const char* opening, const char* closing)
    {
        const juce::CharPointer_ASCII openingMark (opening), closingMark (closing);

        if (p.compareUpTo (openingMark, (int) openingMark.length()) != 0)
            return 0;

        const auto rest = p + (int) openingMark.length();
        const auto index = rest.indexOf (closingMark);

        if (index < 0)
            return -1;

        p = rest + (index + (int) closingMark.length());
        return 1;
    };

    // Only the five named entities and character references: for any other name the reader
    // searches on for a semicolon and may parse what it skipped as elements.
    const auto skipEntity = [&p]
    {
        ++p;

        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const juce::CharPointer_ASCII entity (name);

            if (p.compareIgnoreCaseUpTo (entity, (int) entity.length()) == 0)
            {
                p += (int) entity.length();
                return true;
            }
        }

        if (*p != '#')
            return false;

        const auto isHex = (*++p == 'x' || *p == 'X');

        if (isHex)
            ++p;

        int numDigits = 0;

        for (; isHex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'); ++p)
            ++numDigits;

        if (numDigits == 0 || numDigits > (isHex ? 8 : 12) || *p != ';')
            return false;

        ++p;
        return true;
    };

    // Before the root: blanks, comments and processing instructions, the declaration among them.
    for (auto skipped = 1; skipped != 0;)
    {
        skipSpace();
        skipped = skipSection ("<!--", "-->");
        skipped = skipped != 0 ? skipped : skipSection ("<?", "?>");

        if (skipped < 0)
            return false;
    }

    for (;;)
    {
        // A start tag: the name straight after '<', then attributes with quoted values.
        if (*p != '<')
            return false;

        ++p;

        if (! skipName() || ++numElements > maxElements)
            return false;

        for (;;)
        {
            skipSpace();

            if (*p == '/' && p[1] == '>')
            {
                p += 2;
                break;
            }

            if (*p == '>')
            {
                ++p;

                if (++depth > maxDepth)
                    return false;

                break;
            }

            if (! skipName() || ++numAttributes > maxAttributes)
                return false;

            skipSpace();

            if (*p != '=')
                return false;

            ++p;
            skipSpace();
            const auto quote = *p;

            if (quote != '"' && quote != '\'')
                return false;

            for (++p; *p != quote;)
            {
                if (*p == 0)
                    return false;

                if (*p != '&')
                    ++p;
                else if (! skipEntity())
                    return false;
            }

            ++p;
        }

        if (depth == 0)
            return true;

        // Content up to the next start tag. The reader takes any end tag as the end of the open
        // element and ignores whatever follows the root's.
        for (;;)
        {
            if (*p == 0)
                return false;

            if (*p == '&')
            {
                if (! skipEntity())
                    return false;

                continue;
            }

            if (*p != '<')
            {
                ++p;
                continue;
            }

            auto skipped = skipSection ("</", ">");

            if (skipped > 0 && --depth == 0)
                return true;

            // No processing instructions in here: on one followed by text the reader loops forever.
            skipped = skipped != 0 ? skipped : skipSection ("<!--", "-->");
            skipped = skipped != 0 ? skipped : skipSection ("<![CDATA[", "]]>");

            if (skipped < 0)
                return false;

            if (skipped == 0)
                break;
        }
    }
}
