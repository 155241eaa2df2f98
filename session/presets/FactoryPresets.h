#pragma once

#include "engine/ParameterTable.h"

#include <array>
#include <memory>

/** The presets compiled into the program, read-only. They are chosen from the mapping so that
    they span the amplifier: the clean channel from glassy to pushed, the crunch channel from
    grit to saturation, tone settings from dark to bright and scooped to mid-heavy, and a low
    master for practice.
*/
class FactoryPresets
{
public:
    struct Preset
    {
        const char* name;
        const char* description;
        std::array<float, ParameterTable::rows.size()> values; // in the parameter table's order
    };

    // clang-format off
    static constexpr std::array<Preset, 14> presets { {
        //                                                                                         input drive bass  mid  treble pres. master  gate power clean
        { "Factory Default",    "Every control where the amplifier starts: full overdrive, mids forward", {  0.0f, 10.0f, 5.0f, 7.5f, 7.5f, 7.5f,  -4.8f, -50.0f, 1, 0 } },
        { "Glassy Clean",       "Clean channel with headroom to spare and a low gate",                   {  0.0f,  5.0f, 5.5f, 5.0f, 6.5f, 5.5f,  -4.8f, -85.0f, 1, 1 } },
        { "Edge of Break-up",   "Warm clean channel pushed until hard picking starts to growl",          {  6.0f,  8.5f, 6.5f, 5.0f, 5.5f, 4.5f, -20.0f, -80.0f, 1, 1 } },
        { "Crunch",             "Crunch channel at low drive: chords stay clear, their edges grit",      {  0.0f,  3.0f, 5.5f, 7.0f, 6.5f, 6.0f,  -4.8f, -70.0f, 1, 0 } },
        { "Classic Rock",       "Mid-forward crunch for riffs and power chords",                         {  0.0f,  5.5f, 5.5f, 8.0f, 7.0f, 6.5f,  -4.8f, -60.0f, 1, 0 } },
        { "Blues Lead",         "Warm, singing lead from a pushed input with rounded treble",            {  4.0f,  4.5f, 4.5f, 8.5f, 5.5f, 4.5f,  -4.8f, -70.0f, 1, 0 } },
        { "High-Gain Lead",     "Full drive and a hot input for sustain, with presence on top",          {  6.0f, 10.0f, 6.0f, 6.5f, 6.0f, 8.5f,  -6.0f, -45.0f, 1, 0 } },
        { "Tight Metal Rhythm", "High gain with lean bass and a firm gate for palm mutes",               { -3.0f,  8.5f, 2.0f, 5.0f, 8.5f, 9.0f,  -4.8f, -30.0f, 1, 0 } },
        { "Scooped",            "Deep bass and sharp treble with the mids carved out",                   {  0.0f,  7.5f, 8.0f, 1.5f, 8.5f, 7.5f,  -4.8f, -45.0f, 1, 0 } },
        { "Bright and Jangly",  "Clean chime with treble and presence wide open",                        {  0.0f,  5.0f, 3.5f, 5.5f, 9.5f, 9.0f,  -4.8f, -85.0f, 1, 1 } },
        { "Dark Jazz",          "Round clean tone with treble and presence rolled off",                  {  0.0f,  4.5f, 7.0f, 6.0f, 2.0f, 1.5f,   0.0f, -90.0f, 1, 1 } },
        { "Quiet Practice",     "Moderate crunch at a low volume for late hours",                        {  0.0f,  5.0f, 5.5f, 7.0f, 6.5f, 6.0f, -38.0f, -60.0f, 1, 0 } },
        { "Doom Fuzz",          "Saturated, bass-heavy wall with dark treble",                           { 12.0f, 10.0f, 8.5f, 4.0f, 4.0f, 3.5f,  -6.0f, -60.0f, 1, 0 } },
        { "Mid Boost Solo",     "Cutting lead with the mids pushed to the front",                        {  3.0f,  7.0f, 4.0f,10.0f, 6.5f, 6.0f, -10.0f, -55.0f, 1, 0 } },
    } };
    // clang-format on

    /** The preset as a saved state: one "PARAM" for each parameter, and the preset's name. */
    static std::unique_ptr<juce::XmlElement> createState (const Preset& preset);
};
