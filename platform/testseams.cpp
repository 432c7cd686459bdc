/*
 * Holds one process-wide TestSeams and a list of forget callbacks. Resetting first puts default
 * seams in place, then calls every registered callback in the order they were registered.
 */
#include "testseams.h"

#include <vector>

namespace {
std::vector<std::function<void()>> &forgetters()
{
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

TestSeams &testseams()
{
    static TestSeams seams;
    return seams;
}

void onresettestseams(std::function<void()> forget)
{
    forgetters().push_back(std::move(forget));
}

void resettestseams()
{
    testseams() = TestSeams();
    for (const std::function<void()> &forget : forgetters())
        forget();
}
