#include "TheZarneAudioProcessor.h"
#include "TheZarneAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// Counts the builds of the shared warning font; defined beside it in the plug-in.
namespace zarne_editor_probe
{
    extern std::atomic<int> warningFontBuilds;
}

namespace
{
    void paintFace (juce::Component& editor)
    {
        juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
    }

    std::unique_ptr<TheZarneAudioProcessorEditor> openEditor (TheZarneAudioProcessor& processor)
    {
        return std::unique_ptr<TheZarneAudioProcessorEditor> (
            dynamic_cast<TheZarneAudioProcessorEditor*> (processor.createEditor()));
    }

    void tick (TheZarneAudioProcessorEditor& editor)
    {
        editor.timerCallback (TheZarneAudioProcessorEditor::warningTimerId);
    }
}

// One process, one module: this executable holds only this test so that nothing else
// builds the font first.
TEST (WarningFont, IsBuiltOncePerModuleAndOnlyWhenTheStripIsFirstShown)
{
    TheZarneAudioProcessor first;
    first.sampleRateIs44k.store (true);

    {
        auto editor = openEditor (first);
        tick (*editor);
        paintFace (*editor);
        EXPECT_EQ (zarne_editor_probe::warningFontBuilds.load(), 0) << "built with the strip hidden";

        first.sampleRateIs44k.store (false);
        tick (*editor);
        EXPECT_EQ (zarne_editor_probe::warningFontBuilds.load(), 0) << "built before the strip was painted";

        paintFace (*editor);
        paintFace (*editor);
        EXPECT_EQ (zarne_editor_probe::warningFontBuilds.load(), 1);
    }

    // Reopening, and a second instance in the same module, reuse it.
    auto reopened = openEditor (first);
    tick (*reopened);
    paintFace (*reopened);

    TheZarneAudioProcessor second;
    auto secondEditor = openEditor (second);
    tick (*secondEditor);
    paintFace (*secondEditor);

    EXPECT_EQ (zarne_editor_probe::warningFontBuilds.load(), 1);
}
