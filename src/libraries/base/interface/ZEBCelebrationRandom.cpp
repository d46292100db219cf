#include "libraries/base/interface/ZEBCelebrationRandom.h"

#include <random>

namespace ZEBCelebrationRandom {

namespace {

std::mt19937 &engine()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

} // namespace

void setSeed(quint32 seed)
{
    engine().seed(seed);
}

double uniform(double low, double high)
{
    if (high <= low)
        return low;
    // Closed range: the top value is as likely as any other 32-bit step.
    const double unit = double(engine()()) / double(std::mt19937::max());
    return low + (high - low) * unit;
}

int index(int count)
{
    if (count <= 0)
        return -1;
    return int(engine()() % quint32(count));
}

} // namespace ZEBCelebrationRandom
