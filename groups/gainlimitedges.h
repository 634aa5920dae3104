#pragma once
// Whether a gain sits on its lower or upper limit, reported once on entering
// a limit and once on leaving it; a jump from one limit to the other leaves
// the first before it enters the second. Group controllers and group members
// report their limits to their group this way.

struct GainLimitEdges
{
    bool atMin = false;
    bool atMax = false;

    // Calls reachedMin(bool) and reachedMax(bool) for each change.
    template <typename Min, typename Max>
    void update(bool nowMin, bool nowMax, Min reachedMin, Max reachedMax)
    {
        if (atMin && !nowMin) {
            atMin = false;
            reachedMin(false);
        }
        if (atMax && !nowMax) {
            atMax = false;
            reachedMax(false);
        }
        if (nowMin && !atMin) {
            atMin = true;
            reachedMin(true);
        }
        if (nowMax && !atMax) {
            atMax = true;
            reachedMax(true);
        }
    }
};
