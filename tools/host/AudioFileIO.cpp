/*
 * Reads a whole audio file into memory and writes a buffer back as a float WAV. Bad input files
 * end in UsageError and output trouble in std::runtime_error, so a caller can tell the two apart.
 * Neither function returns a partial result as success.
 */
#include "AudioFileIO.h"
#include "HostedPlugin.h"

AudioFileIO::Audio AudioFileIO::read (const juce::File& file)
{
    if (! file.existsAsFile())
        throw UsageError ("no audio file at '" + file.getFullPathName().toStdString() + "'");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        throw UsageError ("'" + file.getFullPathName().toStdString() + "' is not a readable WAV file");

    // The reader counts samples in 64 bits but AudioBuffer takes an int, so longer files must be
    // refused before the casts below. A length of zero passes these checks.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->sampleRate <= 0.0
        || reader->numChannels == 0)
        throw UsageError ("'" + file.getFullPathName().toStdString() + "' has no usable audio");

    Audio audio;
    audio.sampleRate = reader->sampleRate;
    audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (! reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true))
        throw UsageError ("could not read the samples of '" + file.getFullPathName().toStdString() + "'");

    return audio;
}

void AudioFileIO::writeFloat (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (! file.getParentDirectory().createDirectory())
        throw std::runtime_error ("cannot create the folder of '" + file.getFullPathName().toStdString() + "'");

    // FileOutputStream opens an existing file at its end, so without this the new WAV data would
    // follow the old.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        throw std::runtime_error ("cannot write '" + file.getFullPathName().toStdString() + "'");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
        throw std::runtime_error ("cannot write a WAV file at '" + file.getFullPathName().toStdString() + "'");

    // Released only after the null check: createWriterFor takes the stream over only when it
    // succeeds, and until then the unique_ptr must delete it. The writer's destructor completes
    // the file when the function returns.
    stream.release(); // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        throw std::runtime_error ("writing '" + file.getFullPathName().toStdString() + "' failed");
}
