#pragma once

#include <stdexcept>
#include <string>

#include "AvHandles.h"

// A failure that ends the conversion, with the message the user sees.
class ConversionFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The finished file could not be published: its name was taken meanwhile.
class OutputNameTaken : public ConversionFailure
{
public:
    using ConversionFailure::ConversionFailure;
};

// Throws what failed, with the library's text, for a negative result.
inline void Check(int result, const std::string &what)
{
    if (result < 0)
        throw ConversionFailure(what + " (" + AvErrorText(result) + ")");
}
