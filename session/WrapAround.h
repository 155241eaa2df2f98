#pragma once

/** The index delta places on from index in a list of count (above 0), wrapping around at either
    end. From none (a negative index) forward starts at the first and back at the last.
*/
inline int wrapAround (int index, int delta, int count) noexcept
{
    if (index < 0)
        return delta > 0 ? 0 : count - 1;

    return ((index + delta) % count + count) % count;
}
