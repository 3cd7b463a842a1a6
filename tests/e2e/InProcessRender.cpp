// zarne_inprocess_render IN.wav OUT.wav [--set NAME=VALUE ...] [--block N]
//
// Renders a WAV file through the processor created in this process, with no VST3 wrapper,
// in the same order of calls as plughost (layout, settings, prepare, blocks), so the two
// outputs can be compared. The plug-in's shared code carries its own copy of JUCE without
// the audio-format module, hence the small WAV codec here: it reads 16/24/32-bit PCM and
// 32-bit float and writes 32-bit float.

#include "TheZarneAudioProcessor.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace
{
    // The zero defaults double as "no fmt chunk seen yet": readWav refuses a file that leaves
    // either of them at zero.
    struct Wav
    {
        int numChannels = 0;
        double sampleRate = 0.0;
        // Indexed as [channel][frame], with the same number of frames in each channel.
        std::vector<std::vector<float>> channels;
    };

    // Building the number byte by byte makes it independent of alignment and of the machine's byte
    // order; the bytes 44 AC 00 00 give 44100. The top byte is widened to unsigned first, since
    // 128 or more shifted left by 24 would not fit in an int. The caller has to know that four
    // bytes are there.
    std::uint32_t le32 (const unsigned char* p) { return (std::uint32_t) (p[0] | p[1] << 8 | p[2] << 16 | (std::uint32_t) p[3] << 24); }
    std::uint16_t le16 (const unsigned char* p) { return (std::uint16_t) (p[0] | p[1] << 8); }

    Wav readWav (const std::string& path)
    {
        // A file that cannot be opened yields no bytes, so it fails the size check below just as a
        // file of another kind does.
        std::ifstream in (path, std::ios::binary);
        const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

        if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
            throw std::runtime_error ("'" + path + "' is not a WAV file");

        int format = 0, bits = 0;
        Wav wav;
        const unsigned char* data = nullptr;
        size_t dataSize = 0;

        // Starts behind the 12-byte RIFF header. The condition keeps a whole chunk header
        // (four-letter name and size) readable, which is all that the first lines of the body
        // touch.
        for (size_t pos = 12; pos + 8 <= bytes.size();)
        {
            const auto* chunk = bytes.data() + pos;
            const size_t size = le32 (chunk + 4);
            // A chunk may claim more bytes than the file holds. Reading is limited to what is
            // there, so a cut-off data chunk still gives the frames that arrived.
            const auto available = std::min (size, bytes.size() - pos - 8);

            if (std::memcmp (chunk, "fmt ", 4) == 0 && available >= 16)
            {
                format = le16 (chunk + 8);
                wav.numChannels = le16 (chunk + 10);
                wav.sampleRate = le32 (chunk + 12);
                bits = le16 (chunk + 22);

                // The extensible tag only announces that the real one opens the sub-format field,
                // 24 bytes into the payload, hence 32 with the chunk header. After this step both
                // kinds of file pass through the same checks.
                if (format == 0xfffe && available >= 40)
                    format = le16 (chunk + 32);
            }
            else if (std::memcmp (chunk, "data", 4) == 0)
            {
                data = chunk + 8;
                dataSize = available;
            }

            // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. The
            // claimed size is used here, not the limited one, so an overlong chunk ends the walk.
            pos += 8 + size + (size & 1);
        }

        const auto isFloat = format == 3 && bits == 32;
        const auto isPcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);

        // Past this point bits is 16, 24 or 32 and there is at least one channel, so the divisions
        // below never divide by zero.
        if (data == nullptr || wav.numChannels <= 0 || wav.sampleRate <= 0.0 || ! (isFloat || isPcm))
            throw std::runtime_error ("'" + path + "' is no PCM or float WAV file");

        const auto bytesPerSample = (size_t) bits / 8;
        // Rounds down, which drops an incomplete last frame: 10 data bytes of 16-bit stereo give 2
        // frames.
        const auto frames = dataSize / (bytesPerSample * (size_t) wav.numChannels);
        wav.channels.assign ((size_t) wav.numChannels, std::vector<float> (frames));

        for (size_t i = 0; i < frames; ++i)
        {
            for (size_t c = 0; c < (size_t) wav.numChannels; ++c)
            {
                const auto* p = data + (i * (size_t) wav.numChannels + c) * bytesPerSample;
                float value = 0.0f;

                if (isFloat)
                {
                    const auto word = le32 (p);
                    // The bits are taken over as they are, so float input is neither scaled nor
                    // clipped.
                    std::memcpy (&value, &word, 4);
                }
                else if (bits == 16)
                {
                    // The cast to a signed type must come before the division: 0x8000 is then
                    // -32768 and becomes -1.0 instead of +1.0.
                    value = (float) (std::int16_t) le16 (p) / 32768.0f;
                }
                else if (bits == 24)
                {
                    // The three bytes go to the top of a 32-bit word so that their sign bit
                    // becomes the word's, and the shift back carries it down: FF FF FF turns into
                    // -256 and then -1.
                    value = (float) ((std::int32_t) ((std::uint32_t) p[0] << 8 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 24) >> 8) / 8388608.0f;
                }
                else
                {
                    // A double holds each 32-bit integer exactly, so the only rounding is the last
                    // step to float.
                    value = (float) ((double) (std::int32_t) le32 (p) / 2147483648.0);
                }

                wav.channels[c][i] = value;
            }
        }

        return wav;
    }

    void put32 (std::ofstream& out, std::uint32_t v)
    {
        const unsigned char b[4] = { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) };
        out.write (reinterpret_cast<const char*> (b), 4);
    }

    void put16 (std::ofstream& out, std::uint16_t v)
    {
        const unsigned char b[2] = { (unsigned char) v, (unsigned char) (v >> 8) };
        out.write (reinterpret_cast<const char*> (b), 2);
    }

    void writeFloatWav (const std::string& path, const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        const auto numChannels = (std::uint32_t) buffer.getNumChannels();
        const auto frames = (std::uint32_t) buffer.getNumSamples();
        // Four bytes per sample. The RIFF size below counts all but the first 8 bytes of the file:
        // 100 stereo frames give 800 data bytes, a RIFF size of 836 and a file of 844 bytes.
        const auto dataSize = frames * numChannels * 4u;

        out.write ("RIFF", 4);
        put32 (out, 36u + dataSize);
        out.write ("WAVEfmt ", 8);
        put32 (out, 16);
        put16 (out, 3);
        put16 (out, (std::uint16_t) numChannels);
        put32 (out, (std::uint32_t) sampleRate);
        put32 (out, (std::uint32_t) sampleRate * numChannels * 4u);
        put16 (out, (std::uint16_t) (numChannels * 4u));
        put16 (out, 32);
        out.write ("data", 4);
        put32 (out, dataSize);

        for (int i = 0; i < (int) frames; ++i)
        {
            for (int c = 0; c < (int) numChannels; ++c)
            {
                const auto value = buffer.getSample (c, i);
                std::uint32_t word = 0;
                std::memcpy (&word, &value, 4);
                put32 (out, word);
            }
        }

        // A stream keeps its failed state, so this one check also catches a failed open and any
        // write that failed earlier.
        if (! out)
            throw std::runtime_error ("cannot write '" + path + "'");
    }

    /** The VST3 id that JUCE's wrapper gives a parameter id, so that plughost's names work here too. */
    juce::String vst3IdOf (const juce::String& paramID)
    {
        // Unsigned arithmetic lets long ids wrap around without undefined behaviour. For "p0" the
        // hash is 112 * 31 + 48 = 3520. Masking off the top bit keeps the number within the
        // positive 32-bit range.
        juce::uint32 hash = 0;

        for (auto p = paramID.getCharPointer(); ! p.isEmpty(); ++p)
            hash = hash * 31u + (juce::uint32) *p;

        return juce::String (hash & 0x7fffffffu);
    }

    // Accepts the display name, the parameter id or the hashed id, and returns the first parameter
    // that matches any of them. The reference is valid only as long as the processor lives.
    juce::AudioProcessorParameter& findParameter (juce::AudioProcessor& processor, const juce::String& name)
    {
        for (auto* parameter : processor.getParameters())
        {
            auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

            if (parameter->getName (128) == name
                || (withId != nullptr && (withId->paramID == name || vst3IdOf (withId->paramID) == name)))
                return *parameter;
        }

        throw std::runtime_error ("unknown parameter '" + name.toStdString() + "'");
    }

    int run (int argc, char* argv[])
    {
        if (argc < 3)
            throw std::runtime_error ("usage: zarne_inprocess_render IN.wav OUT.wav [--set NAME=VALUE ...] [--block N]");

        std::vector<std::pair<juce::String, float>> settings;
        int blockSize = 512;

        for (int i = 3; i < argc; ++i)
        {
            const juce::String arg (argv[i]);

            if (i + 1 >= argc)
                throw std::runtime_error (arg.toStdString() + " needs a value");

            // Options come in pairs, so the index moves on here a second time. The check above
            // guarantees that the value exists.
            const juce::String value (argv[++i]);

            // Splits at the first equals sign: "p0=0.5" gives the name p0 and the value 0.5.
            // Settings are kept in order, so the later of two for the same parameter wins.
            if (arg == "--set" && value.containsChar ('='))
                settings.emplace_back (value.upToFirstOccurrenceOf ("=", false, false),
                                       value.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
            else if (arg == "--block" && value.getIntValue() > 0)
                blockSize = value.getIntValue();
            else
                throw std::runtime_error ("bad option " + arg.toStdString() + " " + value.toStdString());
        }

        const auto wav = readWav (argv[1]);

        if (wav.numChannels > 2)
            throw std::runtime_error ("mono or stereo only");

        // Declared before the processor so that it is destroyed after it; JUCE's message manager
        // then exists for the processor's whole life.
        juce::ScopedJuceInitialiser_GUI juce;
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());

        const auto set = juce::AudioChannelSet::canonicalChannelSet (wav.numChannels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        if (! processor->setBusesLayout (layout))
            throw std::runtime_error ("layout refused");

        // The values are normalised, from 0 to 1, as setValueNotifyingHost expects, not in the
        // parameter's own units.
        for (const auto& [name, value] : settings)
            findParameter (*processor, name).setValueNotifyingHost (value);

        const auto frames = (int) wav.channels[0].size();
        juce::AudioBuffer<float> audio (wav.numChannels, frames);

        for (int c = 0; c < wav.numChannels; ++c)
            audio.copyFrom (c, 0, wav.channels[(size_t) c].data(), frames);

        // blockSize is the upper limit promised to the processor, and the loop below never hands
        // it a longer block.
        processor->prepareToPlay (wav.sampleRate, blockSize);
        juce::AudioBuffer<float> block (wav.numChannels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < frames; start += blockSize)
        {
            const auto length = juce::jmin (blockSize, frames - start);
            // Only the last block can be shorter: 1200 frames at 512 go through as 512, 512 and
            // 176. The final argument reuses the memory already allocated.
            block.setSize (wav.numChannels, length, false, false, true);

            for (int c = 0; c < wav.numChannels; ++c)
                block.copyFrom (c, 0, audio, c, start, length);

            // Works in place, and the result then overwrites the same frames of the input. Nothing
            // is rendered past the end of the input, so the output has exactly as many frames.
            processor->processBlock (block, midi);

            for (int c = 0; c < wav.numChannels; ++c)
                audio.copyFrom (c, start, block, c, 0, length);
        }

        processor->releaseResources();
        writeFloatWav (argv[2], audio, wav.sampleRate);
        return 0;
    }
}

int main (int argc, char* argv[])
{
    try
    {
        return run (argc, argv);
    }
    catch (const std::exception& e)
    {
        // Bad arguments, unreadable input and a refused layout all arrive here as exceptions, so a
        // calling script sees exit code 2 and a message on the error stream.
        std::cerr << "zarne_inprocess_render: " << e.what() << "\n";
        return 2;
    }
}
