// plughost: loads a VST3 bundle the way a DAW does and reports on it, renders audio files
// through it, saves and loads its state, and takes a picture of its editor.

#include "AudioFileIO.h"
#include "EditorSnapshot.h"
#include "HostedPlugin.h"

#include <iostream>

namespace
{
    // The defaults quoted here, 512 samples and 44100 Hz, are repeated as fallbacks in the
    // getInteger calls of render and editor, so text and code have to change together.
    const char* const usage =
        "usage:\n"
        "  plughost info BUNDLE\n"
        "  plughost render BUNDLE IN.wav OUT.wav [--set NAME=VALUE ...] [--block N]\n"
        "  plughost state BUNDLE [--set NAME=VALUE ...] [--load FILE] [--save FILE]\n"
        "  plughost editor BUNDLE --snapshot OUT.png [--rate R] [--set NAME=VALUE ...]\n"
        "\n"
        "NAME is a parameter's title (Gain), its plug-in id (p0) or its VST3 id (3520);\n"
        "VALUE is the normalised value, 0 to 1. render writes 32-bit float WAV at the input's\n"
        "rate and channel count (mono or stereo), in blocks of N samples (default 512).\n"
        "state --load hands a stored component stream to the plug-in, --save writes the one\n"
        "it gives; both print the parameters afterwards. editor needs an X display\n"
        "(xvfb-run -a) and prepares the plug-in at R Hz (default 44100) first.\n"
        "Exit status: 0 done, 2 bad arguments or input, 1 the plug-in failed.\n";

    /** The options after the positional arguments of a subcommand. */
    struct Options
    {
        juce::StringArray positional;
        // Kept in command-line order, duplicates included, since parse appends each --set it
        // meets. The values below behave differently: repeating an option there replaces its
        // earlier value.
        std::vector<ParameterSetting> settings;
        juce::StringPairArray values; // --block, --rate, --save, --load, --snapshot

        // Sorts the arguments in one pass. valueOptions lists what the subcommand accepts besides
        // --set, which is recognised for all of them. With { "--block" }, "a.vst3 --block 64
        // in.wav" gives two positionals and one value. A single-dash argument such as "-x" counts
        // as positional and is left to expectPositional.
        static Options parse (const juce::StringArray& args, const juce::StringArray& valueOptions)
        {
            Options options;

            for (int i = 0; i < args.size(); ++i)
            {
                const auto& arg = args[i];

                if (arg == "--set" || valueOptions.contains (arg))
                {
                    if (i + 1 >= args.size())
                        throw UsageError (arg.toStdString() + " needs a value");

                    // Advancing i here consumes the value, so the loop does not see it again as a
                    // positional. The text is taken as it stands, even if it begins with "--".
                    const auto& value = args[++i];

                    if (arg == "--set")
                        options.settings.push_back (ParameterSetting::parse (value));
                    else
                        options.values.set (arg, value);
                }
                else if (arg.startsWith ("--"))
                {
                    throw UsageError ("unknown option '" + arg.toStdString() + "'");
                }
                else
                {
                    options.positional.add (arg);
                }
            }

            return options;
        }

        bool has (const juce::String& option) const { return values.containsKey (option); }
        // Gives an empty string for an option that was not passed, so callers ask has() first to
        // tell the two apart.
        juce::String operator[] (const juce::String& option) const { return values[option]; }

        // Returns the fallback unchecked when the option is absent; otherwise the number must lie
        // in minimum..maximum, both ends included.
        int getInteger (const juce::String& option, int fallback, int minimum, int maximum) const
        {
            if (! has (option))
                return fallback;

            const auto text = values[option].trim();

            // Digits only, so "-5", "+5", "1.5" and "64k" are refused here instead of being partly
            // parsed.
            if (text.isEmpty() || ! text.containsOnly ("0123456789"))
                throw UsageError (option.toStdString() + " needs a whole number, got '" + text.toStdString() + "'");

            // Read as 64 bits so that the range check sees the real number: 4294967808 would wrap
            // to a plausible 512 in an int. The bounds are ints, which makes the later cast
            // lossless.
            const auto value = text.getLargeIntValue();

            if (value < minimum || value > maximum)
                throw UsageError (option.toStdString() + " must be from " + std::to_string (minimum) + " to "
                                  + std::to_string (maximum) + ", got " + text.toStdString());

            return (int) value;
        }
    };

    // Requires the exact count, so a surplus argument is an error just like a missing one. Callers
    // run it before indexing positional.
    void expectPositional (const Options& options, int count, const char* what)
    {
        if (options.positional.size() != count)
            throw UsageError (std::string ("expected ") + what);
    }

    // Relative paths resolve against the working directory, while getChildFile returns an absolute
    // path unchanged.
    juce::File fileArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // Prints the normalised value with two decimals and then the plug-in's own text for it, so 0.5
    // appears as "0.50" followed by that text in brackets.
    void printParameters (HostedPlugin& plugin)
    {
        for (auto* parameter : plugin.getInstance().getParameters())
            std::cout << parameter->getName (128) << " = " << juce::String (parameter->getValue(), 2)
                      << " (" << parameter->getCurrentValueAsText() << ")\n";
    }

    int info (const juce::StringArray& args)
    {
        const auto options = Options::parse (args, {});
        expectPositional (options, 1, "plughost info BUNDLE");

        HostedPlugin plugin (fileArgument (options.positional[0]));
        std::cout << plugin.describe();
        return 0;
    }

    // Checks arguments and input first, then loads, configures and renders. The audio is replaced
    // in place, so the buffer that was read is also the one written out.
    int render (const juce::StringArray& args)
    {
        const auto options = Options::parse (args, { "--block" });
        expectPositional (options, 3, "plughost render BUNDLE IN.wav OUT.wav");
        const auto blockSize = options.getInteger ("--block", 512, 1, 65536);

        // Read the input before loading the plug-in, so a bad file fails fast.
        auto audio = AudioFileIO::read (fileArgument (options.positional[1]));
        const auto numChannels = audio.buffer.getNumChannels();

        // Tested before the plug-in is loaded, and it can name the offending file, which
        // setChannelCount cannot.
        if (numChannels > 2)
            throw UsageError ("'" + options.positional[1].toStdString() + "' has " + std::to_string (numChannels)
                              + " channels; the plug-in takes mono or stereo");

        HostedPlugin plugin (fileArgument (options.positional[0]));
        plugin.setChannelCount (numChannels);
        plugin.apply (options.settings);

        // A progress line only where the wait is noticeable.
        const auto showProgress = audio.buffer.getNumSamples() > (int) (20.0 * audio.sampleRate);
        // Starts below any real percentage so that 0% is printed too. Afterwards a line appears
        // only when the whole number changes: 0.251 and 0.259 both give 25 and print once.
        int shown = -1;

        plugin.render (audio.buffer, audio.sampleRate, blockSize, [&] (double done)
        {
            const auto percent = (int) (done * 100.0);

            if (showProgress && percent != shown)
            {
                shown = percent;
                // The carriage return rewrites the same terminal line, and without the flush the
                // text could sit in the buffer. The newline after rendering ends that line.
                std::cerr << "\rplughost: rendering " << percent << "%" << std::flush;
            }
        });

        if (showProgress)
            std::cerr << "\n";

        // Reached only when rendering returned normally; an exception before this point leaves the
        // output path untouched.
        AudioFileIO::writeFloat (fileArgument (options.positional[2]), audio.buffer, audio.sampleRate);
        return 0;
    }

    // The order is load, then --set, then save. Settings therefore override the loaded state, and
    // the saved stream is requested after both.
    int state (const juce::StringArray& args)
    {
        const auto options = Options::parse (args, { "--load", "--save" });
        expectPositional (options, 1, "plughost state BUNDLE [--load FILE] [--save FILE]");

        if (! options.has ("--load") && ! options.has ("--save"))
            throw UsageError ("state needs --load FILE or --save FILE");

        // Filled before the plug-in is loaded, so an unreadable state file is reported without
        // starting the plug-in.
        juce::MemoryBlock loaded;

        if (options.has ("--load"))
        {
            const auto file = fileArgument (options["--load"]);

            if (! file.existsAsFile() || ! file.loadFileAsData (loaded))
                throw UsageError ("cannot read the state file '" + file.getFullPathName().toStdString() + "'");
        }

        HostedPlugin plugin (fileArgument (options.positional[0]));

        if (options.has ("--load"))
            plugin.setComponentState (loaded);

        plugin.apply (options.settings);

        if (options.has ("--save"))
        {
            const auto file = fileArgument (options["--save"]);
            const auto stream = plugin.getComponentState();

            // A plain runtime_error, unlike the UsageError for an unreadable input, so a failed
            // write exits with 1 and not 2. The parameters are then not printed.
            if (! file.replaceWithData (stream.getData(), stream.getSize()))
                throw std::runtime_error ("cannot write '" + file.getFullPathName().toStdString() + "'");
        }

        printParameters (plugin);
        return 0;
    }

    // Applies the settings before the snapshot is taken, so the picture is requested from a
    // plug-in that already has them.
    int editor (const juce::StringArray& args)
    {
        const auto options = Options::parse (args, { "--snapshot", "--rate" });
        expectPositional (options, 1, "plughost editor BUNDLE --snapshot OUT.png [--rate R]");

        if (! options.has ("--snapshot"))
            throw UsageError ("editor needs --snapshot OUT.png");

        const auto rate = options.getInteger ("--rate", 44100, 1, 1000000);

        HostedPlugin plugin (fileArgument (options.positional[0]));
        plugin.apply (options.settings);

        const auto picture = EditorSnapshot::take (plugin, (double) rate, 1200);
        const auto file = fileArgument (options["--snapshot"]);
        // FileOutputStream continues at the end of an existing file, so without the deletion a new
        // PNG would be appended to the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (picture, out))
            throw std::runtime_error ("cannot write '" + file.getFullPathName().toStdString() + "'");

        std::cout << file.getFullPathName() << ": " << picture.getWidth() << " x " << picture.getHeight() << "\n";
        return 0;
    }

    int run (const juce::StringArray& args)
    {
        if (args.isEmpty())
            throw UsageError ("no command given");

        const auto command = args[0];
        // Everything after the command name. The isEmpty check above keeps begin() + 1 within the
        // array; with the command alone the count is 0 and rest is empty.
        const juce::StringArray rest (args.strings.begin() + 1, args.size() - 1);

        if (command == "--help" || command == "-h" || command == "help")
        {
            std::cout << usage;
            return 0;
        }

        if (command == "info")   return info (rest);
        if (command == "render") return render (rest);
        if (command == "state")  return state (rest);
        if (command == "editor") return editor (rest);

        throw UsageError ("unknown command '" + command.toStdString() + "'");
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Sets up JUCE's message manager with this thread as the message thread, which HostedPlugin
    // requires. It is declared outside the try block so that it outlives each plug-in, including
    // one destroyed while an exception unwinds.
    juce::ScopedJuceInitialiser_GUI juce;

    // UsageError derives from std::runtime_error, so its handler has to come first; behind the
    // general one it would never run and bad arguments would exit with 1.
    try
    {
        return run (args);
    }
    catch (const UsageError& e)
    {
        std::cerr << "plughost: " << e.what() << "\n(plughost --help shows the usage)\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "plughost: " << e.what() << "\n";
        return 1;
    }
}
