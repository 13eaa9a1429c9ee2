#pragma once

#include <stdexcept>
#include <string>

// The error a player raises when a file cannot be opened or no sound output is available.
// what() is UTF-8 text meant for the user.
class EMCIDeviceError : public std::runtime_error
{
public:
    explicit EMCIDeviceError(const std::string &text) : std::runtime_error(text) {}
};
