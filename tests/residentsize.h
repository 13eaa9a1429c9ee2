#pragma once

// How much memory the test process has held at most, for tests that bound what an action costs.

#include <fstream>
#include <string>

// The process's largest resident size so far, in kB.
inline long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}
