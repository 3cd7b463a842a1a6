// Opens the built bundle's editor in a real X window (under xvfb-run) at 44.1 and 48 kHz
// through plughost and checks the two pictures: the face's size, and the warning strip's
// tint along the bottom at 48 kHz only.
//
// usage: zarne_editor_screenshot_test PLUGHOST BUNDLE [KEEP_FOLDER]
// Exits 0 when the pictures are right, 1 when not, 77 (skipped) without xvfb-run.

#include <juce_graphics/juce_graphics.h>

#include <iostream>
#include <set>

namespace
{
    constexpr int skipped = 77;
    constexpr int width = 342;
    constexpr int height = 288;
    constexpr int stripTop = 258;

    juce::File findInPath (const juce::String& name)
    {
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
            if (folder.isNotEmpty())
                if (const auto candidate = juce::File (folder).getChildFile (name); candidate.existsAsFile())
                    return candidate;

        return {};
    }

    struct Failures
    {
        void check (bool condition, const juce::String& what)
        {
            if (! condition)
            {
                std::cerr << "FAILED: " << what << "\n";
                ++count;
            }
        }

        int count = 0;
    };

    struct Run
    {
        int exitCode = -1;
        juce::String output;
    };

    Run runPlughost (const juce::StringArray& command)
    {
        juce::ChildProcess process;

        if (! process.start (command))
            return { -1, "cannot start " + command.joinIntoString (" ") };

        auto output = process.readAllProcessOutput();

        if (! process.waitForProcessToFinish (60000))
        {
            process.kill();
            return { -1, "did not finish within a minute" };
        }

        return { (int) process.getExitCode(), output };
    }

    juce::Image snapshot (const juce::File& xvfbRun, const juce::File& plughost, const juce::File& bundle,
                          const juce::File& picture, int rate, Failures& failures)
    {
        const juce::StringArray command { xvfbRun.getFullPathName(), "-a", plughost.getFullPathName(), "editor",
                                          bundle.getFullPathName(), "--snapshot", picture.getFullPathName(),
                                          "--rate", juce::String (rate) };

        auto run = runPlughost (command);

        // Two xvfb-run -a started at the same moment can pick the same display number and
        // one X server then fails to start; a second attempt gets another number.
        if (run.exitCode != 0)
        {
            std::cout << "plughost editor at " << rate << " Hz failed once, trying again:\n" << run.output << "\n";
            run = runPlughost (command);
        }

        failures.check (run.exitCode == 0, "plughost editor at " + juce::String (rate) + " Hz exited with "
                                               + juce::String (run.exitCode) + ":\n" + run.output);

        const auto image = juce::ImageFileFormat::loadFrom (picture);
        failures.check (image.isValid(), "no picture at " + picture.getFullPathName());
        return image;
    }

    int channelDistance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
    }

    /** Share of the pixels in rows [top, bottom) of `seen` that equal `plain` overlaid with
        the strip's tint; and share that equal `plain` itself. */
    std::pair<double, double> tintShares (const juce::Image& plain, const juce::Image& seen, int top, int bottom)
    {
        const juce::Colour tint (0x80800000);
        int tinted = 0, untouched = 0, all = 0;

        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto before = plain.getPixelAt (x, y);
                const auto after = seen.getPixelAt (x, y);
                tinted += channelDistance (after, before.overlaidWith (tint)) <= 3 ? 1 : 0;
                untouched += channelDistance (after, before) <= 3 ? 1 : 0;
                ++all;
            }

        return { (double) tinted / all, (double) untouched / all };
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: zarne_editor_screenshot_test PLUGHOST BUNDLE [KEEP_FOLDER]\n";
        return 2;
    }

    const auto xvfbRun = findInPath ("xvfb-run");

    if (! xvfbRun.existsAsFile())
    {
        std::cout << "xvfb-run is not installed (Debian package xvfb): skipped\n";
        return skipped;
    }

    const juce::File plughost (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const auto folder = argc > 3 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[3])
                                 : juce::File::createTempFile ("zarne-screenshot");
    const auto keep = argc > 3;
    folder.createDirectory();

    Failures failures;
    const auto at44k = snapshot (xvfbRun, plughost, bundle, folder.getChildFile ("editor-44k.png"), 44100, failures);
    const auto at48k = snapshot (xvfbRun, plughost, bundle, folder.getChildFile ("editor-48k.png"), 48000, failures);

    if (at44k.isValid() && at48k.isValid())
    {
        for (const auto& [image, name] : { std::pair { at44k, "44.1 kHz" }, std::pair { at48k, "48 kHz" } })
            failures.check (image.getWidth() == width && image.getHeight() == height,
                            juce::String ("the ") + name + " picture is " + juce::String (image.getWidth()) + " x "
                                + juce::String (image.getHeight()) + ", not 342 x 288");

        if (failures.count == 0)
        {
            // The face is drawn, not left black: the background's own colours show.
            std::set<juce::uint32> colours;

            for (int y = 0; y < height; y += 3)
                for (int x = 0; x < width; x += 3)
                    colours.insert (at44k.getPixelAt (x, y).getARGB());

            failures.check (colours.size() > 500, "the face shows only " + juce::String ((int) colours.size()) + " colours");

            // Above the strip both pictures show the same face; along the bottom the 48 kHz
            // picture is the 44.1 kHz one under the tint, except where the text lightens it.
            const auto [tintedAbove, untouchedAbove] = tintShares (at44k, at48k, 0, stripTop);
            const auto [tintedStrip, untouchedStrip] = tintShares (at44k, at48k, stripTop, height);

            std::cout << "above the strip: " << juce::String (100.0 * untouchedAbove, 1) << " % equal; "
                      << "along the bottom: " << juce::String (100.0 * tintedStrip, 1) << " % tinted at 48 kHz\n";

            failures.check (untouchedAbove > 0.99, "the pictures differ above the strip");
            failures.check (tintedAbove < 0.01, "the tint reaches above the strip");
            failures.check (tintedStrip > 0.8, "the strip's tint is missing at 48 kHz");
            failures.check (untouchedStrip < 0.2, "the bottom of the 48 kHz picture is the untinted face");
        }
    }

    if (! keep)
        folder.deleteRecursively();

    if (failures.count == 0)
        std::cout << "editor screenshots: passed\n";

    return failures.count == 0 ? 0 : 1;
}
