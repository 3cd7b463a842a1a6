#pragma once

#include "HostedPlugin.h"

/** Opens the plug-in's editor in a real top-level window and takes a picture of it. */
struct EditorSnapshot
{
    /** Prepares the plug-in at the given rate, opens the editor, runs the message loop for
        settleMilliseconds (so the editor's timers fire) and returns the editor's pixels.
        Needs a display; throws std::runtime_error when no editor or picture can be had. */
    static juce::Image take (HostedPlugin& plugin, double sampleRate, int settleMilliseconds);
};
