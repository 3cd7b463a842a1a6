// Writes the fuzzer's seed corpus: real blocks saved by the plug-in at a few settings, and the
// same documents with the variations a host or an older version could hand back. Same bytes
// on every run.
//   zarne_state_seeds OUTPUT_FOLDER

#include "TheZarneAudioProcessor.h"

#include <cstdio>

namespace
{
// Sets the leading parameters in order from normalised values and leaves the rest at their
// defaults, so an empty list saves the default state. The list must not be longer than the
// parameter list it indexes. A new processor each time keeps one seed's settings out of the next.
juce::MemoryBlock savedWith (std::initializer_list<float> values)
{
    TheZarneAudioProcessor processor;
    int i = 0;

    for (float v : values)
        processor.getParameters()[i++]->setValueNotifyingHost (v);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Wraps a handwritten document in JUCE's binary header without going through the processor, so it
// can hold ids, values and tag spellings that a save would not produce. The text must be
// well-formed, as the parse result is dereferenced unchecked.
juce::MemoryBlock binaryXml (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zarne_state_seeds OUTPUT_FOLDER\n");
        return 2;
    }

    // Must exist before savedWith builds the first processor and outlive the last one.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "zarne_state_seeds: cannot create %s\n", argv[1]);
        return 1;
    }

    auto withTrailer = savedWith ({ 0.3f, 0.6f, 0.9f, 0.0f });
    // Appends the 15 letters without the terminating zero, the same ending FactoryTest expects on
    // the component state.
    withTrailer.append ("JUCEPrivateData", 15);

    const juce::MemoryBlock seeds[] = {
        savedWith ({}),
        savedWith ({ 1.0f, 0.0f, 1.0f, 0.0f }),
        savedWith ({ 0.37f, 0.81f, 0.05f, 1.0f }),
        withTrailer,
        binaryXml ("<thezarnequillmoor><PARAM id=\"p0\" value=\"0.25\"/></thezarnequillmoor>"),
        binaryXml ("<TheZarneQuillmoor extra=\"1\"><PARAM id=\"p1\"/><PARAM id=\"p4\" value=\"2\"/>"
                   "<OTHER id=\"p2\" value=\"1.7\"/></TheZarneQuillmoor>"),
    };

    int n = 0;

    for (const auto& seed : seeds)
    {
        // The position in the array becomes the file name, seed-0.bin to seed-5.bin, so inserting
        // a seed midway renames those after it.
        const auto file = folder.getChildFile ("seed-" + juce::String (n++) + ".bin");

        if (! file.replaceWithData (seed.getData(), seed.getSize()))
        {
            std::fprintf (stderr, "zarne_state_seeds: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    return 0;
}
