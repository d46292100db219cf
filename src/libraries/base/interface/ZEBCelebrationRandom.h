#pragma once

#include <QtGlobal>

// The random source of the kit's celebration effects; tests seed it so that
// a burst comes out the same every run.
namespace ZEBCelebrationRandom {
void setSeed(quint32 seed);
// Uniform over the closed range [low, high].
double uniform(double low, double high);
// Uniform index in [0, count).
int index(int count);
} // namespace ZEBCelebrationRandom
