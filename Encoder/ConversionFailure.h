#pragma once

#include <new>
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

// Runs one conversion step and turns its failure into the message for the
// caller: false with `error` set, and `nameTaken` where the finished file's
// name was taken meanwhile.
template <typename Step>
bool FailureAsMessage(Step &&step, std::string *error, bool *nameTaken)
{
    if (nameTaken)
        *nameTaken = false;
    try {
        step();
        return true;
    } catch (const OutputNameTaken &failure) {
        *error = failure.what();
        if (nameTaken)
            *nameTaken = true;
    } catch (const ConversionFailure &failure) {
        *error = failure.what();
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
    }
    return false;
}
