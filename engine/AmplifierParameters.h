#pragma once

#include "ParameterTable.h"

#include <atomic>
#include <cstddef>

/** The ten values an Amplifier plays, one for each row of the parameter table, kept by its front
    end: a plug-in's parameters, an LV2 plug-in's control ports, a tool's settings.
*/
class AmplifierParameters
{
public:
    virtual ~AmplifierParameters() = default;

    /** Any thread, lock-free: the row's value in its own range (not normalised). The reference
        stays valid for the life of this object.
    */
    virtual const std::atomic<float>& value (size_t row) const noexcept = 0;

    /** Message thread: MIDI moved the row's control to this value, which the front end makes its
        own as a player's move, telling its host.
    */
    virtual void setFromMidi (size_t row, float value) = 0;
};
