#pragma once

#include "outputbackend.h"

// No device at all: nothing pulls the mixer except whoever calls Mixer::render(), which is how
// the tests listen.
class NullOutput final : public OutputBackend
{
public:
    void ensureOpen() override {}
};
