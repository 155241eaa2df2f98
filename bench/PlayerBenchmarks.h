#pragma once

/** What a player runs, each beside Guitarix's stereo amplifier measured in the same run. */
namespace PlayerBenchmarks
{
    /** The LV2 bundle the build makes, hosted with lilv by the code that hosts Guitarix. */
    void printLv2();

    /** The VST3 bundle the build makes, hosted by the framework as a DAW hosts it. */
    void printVst3();

    /** kestrun-render on a long take, as a whole process. */
    void printRender();
}
