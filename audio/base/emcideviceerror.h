#pragma once

#include <QString>
#include <stdexcept>
#include <string>

// The error a player raises when a file cannot be opened or no sound output is available.
// what() is UTF-8 text meant for the user, in the user's language: build it with
// UserText::tr() (common/usertext.h).
class EMCIDeviceError : public std::runtime_error
{
public:
    explicit EMCIDeviceError(const QString &text) : std::runtime_error(text.toStdString()) {}
    explicit EMCIDeviceError(const std::string &text) : std::runtime_error(text) {}
    explicit EMCIDeviceError(const char *text) : std::runtime_error(text) {}
};
