#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/**
    Reads a VST3 module with the SDK's own interfaces and nothing of JUCE's hosting: the
    factory, its classes, the controller's parameters (after connecting it to the component,
    as a host does) and the component's state stream. This header stays free of SDK types so
    that JUCE code can include it.
*/
struct Vst3ModuleProbe
{
    struct ClassInfo
    {
        std::array<std::uint8_t, 16> cid {};
        std::string category, name, subCategories, vendor, version, sdkVersion;
        std::int32_t cardinality = 0;
        std::uint32_t classFlags = 0;
    };

    struct ParameterInfo
    {
        std::uint32_t id = 0;
        std::string title, shortTitle, units;
        std::int32_t stepCount = 0, flags = 0;
        double defaultValue = 0.0, value = 0.0;
    };

    struct Result
    {
        std::string error; // empty when every step succeeded
        std::string vendor, url, email;
        std::int32_t factoryFlags = 0;
        std::vector<ClassInfo> classes;
        std::vector<ParameterInfo> parameters;
        std::vector<std::uint8_t> componentState;
    };

    /** The module file inside a bundle for this platform (Contents/<arch>/<name>.so or .vst3). */
    static std::string moduleFileOf (const std::string& bundlePath);

    static Result probe (const std::string& bundlePath);
};
