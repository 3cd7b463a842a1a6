#pragma once

#include <string>
#include <vector>

// The committed fixtures of this folder, written by tools/training/make_fixtures.py.
namespace fixtures
{
struct Setting
{
    std::string name;
    float gain = 0.0f;
    float treble = 0.0f;
    double esrLimit = 0.0;
};

std::vector<char> readBytes (const std::string& path);

/** A raw little-endian float32 file of the fixtures folder. */
std::vector<float> readFloats (const std::string& name);

std::vector<Setting> readManifest();

double esr (const std::vector<float>& output, const std::vector<float>& reference);
float largestDifference (const std::vector<float>& a, const std::vector<float>& b);
} // namespace fixtures
