#include "random.h"

#include <random>

namespace {
std::mt19937 &generator()
{
    static std::mt19937 gen; // a fixed start state until randomize() runs
    return gen;
}
} // namespace

void randomize()
{
    std::random_device rd;
    generator() = std::mt19937(rd());
}

quint32 randomint(quint32 n)
{
    std::uniform_int_distribution<quint32> dist(0, n - 1);
    return dist(generator());
}
