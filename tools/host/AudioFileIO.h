#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Whole-file WAV reading and 32-bit float writing for the host tool and its tests. */
struct AudioFileIO
{
    struct Audio
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
    };

    /** Throws UsageError if the file is missing or is no readable WAV (or AIFF). */
    static Audio read (const juce::File& file);

    /** 32-bit float, so nothing is clipped or dithered. Throws std::runtime_error on failure. */
    static void writeFloat (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
};
