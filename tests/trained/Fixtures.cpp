/*
 * Loads the trained-model fixtures from disk and measures how far one signal lies from another.
 * Both readers and the manifest parser report trouble through EXPECT, which marks the test as
 * failed but lets it run on, so callers must cope with empty or partial results.
 */
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fixtures
{
std::vector<char> readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    EXPECT_TRUE (in.good()) << "cannot open " << path;
    return std::vector<char> (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

std::vector<float> readFloats (const std::string& name)
{
    const auto bytes = readBytes (std::string (ZARNE_TRAINED_FIXTURES) + "/" + name);
    // The division drops an incomplete last value: 10 bytes give 2 floats. The bytes are copied
    // unchanged, so the machine must share the file's byte order.
    std::vector<float> values (bytes.size() / sizeof (float));
    std::memcpy (values.data(), bytes.data(), values.size() * sizeof (float));
    return values;
}

std::vector<Setting> readManifest()
{
    std::ifstream in (std::string (ZARNE_TRAINED_FIXTURES) + "/manifest.txt");
    EXPECT_TRUE (in.good()) << "no manifest in " << ZARNE_TRAINED_FIXTURES;
    std::vector<Setting> settings;
    std::string line;

    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream fields (line);
        Setting s;
        fields >> s.name >> s.gain >> s.treble >> s.esrLimit;
        EXPECT_FALSE (fields.fail()) << "bad manifest line: " << line;
        // A line that failed to parse is still added, with its failure already recorded.
        settings.push_back (s);
    }

    return settings;
}

// Squared error divided by the reference's energy: reference {1, 1} with output {1, 0.5} gives
// 0.25 / 2 = 0.125. The output must be at least as long as the reference, and the reference must
// not be all zeros.
double esr (const std::vector<float>& output, const std::vector<float>& reference)
{
    double error = 0.0, energy = 0.0;

    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double d = (double) reference[i] - (double) output[i];
        error += d * d;
        energy += (double) reference[i] * (double) reference[i];
    }

    return error / energy;
}

// Compares only the common length, so a caller that cares about equal sizes must check them
// itself.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;

    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));

    return worst;
}
} // namespace fixtures
