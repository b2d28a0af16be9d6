/*
 * Turns the encoder's command line into an EncoderOptions, refusing a bad one with a one-line
 * message. The last argument is always the output; the rest are walked in order, each option name
 * either a flag or followed by its value, and each value is checked against its range before it is
 * kept. The helpers in the anonymous namespace, and the time and seconds readers, do the checking
 * for digits, counts and frame sizes. An option given twice keeps its last value, and the input is
 * required only once all options are read.
 */
#include "EncoderOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "CodecRules.h"
#include "SegmentLimits.h"
#include "SoundCopyNote.h"

namespace {

// Empty text is refused; at most nine digits, so the largest accepted, 999999999, still fits an
// int for atoi.
bool AllDigits(const std::string &text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// No sign is accepted, since '-' and '+' are not digits; leading zeros are, so "0042" gives 42.
std::optional<int> ParseCount(const std::string &text)
{
    if (!AllDigits(text))
        return std::nullopt;
    return std::atoi(text.c_str());
}

// Splits at the first 'x', as in "640x480"; both sides must be digits, so "x480" and "640x" are
// refused.
bool IsFrameSize(const std::string &text)
{
    const auto x = text.find('x');
    return x != std::string::npos && AllDigits(text.substr(0, x)) && AllDigits(text.substr(x + 1));
}

} // namespace

int DefaultThreadCount()
{
    return std::min(UsableCores(), MostThreads);
}

std::optional<double> ParseTimeText(const std::string &text)
{
    // Exactly two colons are required: "1:2" and "1:2:3:4" are refused.
    const auto first = text.find(':');
    const auto second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        return std::nullopt;
    const std::string hours = text.substr(0, first);
    const std::string minutes = text.substr(first + 1, second - first - 1);
    std::string seconds = text.substr(second + 1);
    std::string fraction;
    if (const auto dot = seconds.find('.'); dot != std::string::npos) {
        fraction = seconds.substr(dot + 1);
        seconds.resize(dot);
        // A dot must be followed by one to nine digits, so "00:00:01." is refused.
        if (fraction.empty() || !AllDigits(fraction.substr(0, 9)) || fraction.size() > 9)
            return std::nullopt;
    }
    // Each of hours, minutes and seconds must be one to nine digits; minutes and seconds are not
    // held below 60.
    if (!AllDigits(hours) || !AllDigits(minutes) || !AllDigits(seconds))
        return std::nullopt;
    // "01:02:03.5" gives 3600 + 120 + 3 + 0.5 = 3723.5.
    const double value = std::atof(hours.c_str()) * 3600 + std::atof(minutes.c_str()) * 60 + std::atof(seconds.c_str())
        + (fraction.empty() ? 0.0 : std::atof(("0." + fraction).c_str()));
    return value;
}

std::optional<double> ParseSecondsText(const std::string &text)
{
    // "1.54" splits into "1" and "54" and gives 1.54; ".5" (empty whole part) and "5." (empty
    // fraction) are both refused.
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (!AllDigits(whole) || (dot != std::string::npos && !AllDigits(fraction)))
        return std::nullopt;
    return std::atof(whole.c_str()) + (fraction.empty() ? 0.0 : std::atof(("0." + fraction).c_str()));
}

std::optional<EncoderOptions> ParseEncoderArguments(const std::vector<std::string> &arguments, std::string *error)
{
    auto fail = [error](const std::string &message) {
        *error = message;
        return std::nullopt;
    };
    if (arguments.empty())
        return fail("no output file given");

    EncoderOptions options;
    options.output = arguments.back();
    // The output path is always the last argument, even when it begins with "-".
    const size_t optionCount = arguments.size() - 1;
    for (size_t i = 0; i < optionCount; ++i) {
        const std::string &name = arguments[i];
        // "-y" and "-vn" are the only options without a value; "-vn" is accepted and has no
        // effect.
        if (name == "-y") {
            options.overwrite = true;
            continue;
        }
        if (name == "-vn")
            continue;
        static const std::set<std::string> withValue = {"-i", "-acodec", "-s", "-b", "-ab", "-vol",
                                                        "-ac", "-ar", "-ss", "-t", "-f", "-track",
                                                        "-threads", "-chunk"};
        if (!withValue.count(name))
            return fail(name.size() > 0 && name[0] == '-' ? "unknown option '" + name + "'"
                                                          : "unexpected argument '" + name + "'");
        // A value that would fall on the output path counts as missing.
        if (i + 1 >= optionCount)
            return fail("option '" + name + "' needs a value");
        const std::string &value = arguments[++i];
        // The parsed number is stored even when below `minimum`; `ok` is then false and the whole
        // parse fails.
        auto needNumber = [&](std::optional<int> &target, int minimum) -> bool {
            target = ParseCount(value);
            return target && *target >= minimum;
        };
        bool ok = true;
        if (name == "-i") {
            options.input = value;
        } else if (name == "-acodec") {
            // "copy" and a codec name override each other, so the later one on the line wins.
            if (value == SoundCopyCodec) {
                options.copySound = true;
                options.codec.clear();
                continue;
            }
            if (!CodecRuleFor(value))
                return fail("unknown audio codec '" + value + "'");
            options.codec = value;
            options.copySound = false;
        } else if (name == "-f") {
            options.format = value;
        } else if (name == "-s") {
            // "-s" and "-b" are checked for form only; their values are not kept.
            ok = IsFrameSize(value);
        } else if (name == "-b") {
            std::optional<int> videoBitrate;
            ok = needNumber(videoBitrate, 0);
        } else if (name == "-ab") {
            ok = needNumber(options.bitrateKbps, 1);
        } else if (name == "-vol") {
            ok = needNumber(options.volumePercent, 0);
        } else if (name == "-ac") {
            ok = needNumber(options.channels, 1) && *options.channels <= 8;
        } else if (name == "-ar") {
            ok = needNumber(options.sampleRate, 1000) && *options.sampleRate <= 384000;
        } else if (name == "-track") {
            ok = needNumber(options.soundTrack, 1);
        } else if (name == "-threads") {
            options.threads = ParseThreadCount(value);
            if (!options.threads)
                return fail("invalid value '" + value + "' for option '-threads': give a number of threads from 1 to "
                            + std::to_string(MostThreads));
        } else if (name == "-chunk") {
            // A chunk shorter than a tenth of a second would be mostly pre-roll.
            options.chunkSeconds = ParseSecondsText(value);
            // From 0.1 to 3600 seconds.
            ok = options.chunkSeconds && *options.chunkSeconds >= 0.1 && *options.chunkSeconds <= 3600;
        } else if (name == "-ss") {
            options.startSeconds = ParseTimeText(value);
            // A start of zero is allowed; the length below must be above zero.
            ok = options.startSeconds && *options.startSeconds <= LongestSegmentSeconds;
        } else if (name == "-t") {
            // The exact rest of a file comes with decimals; a length of
            // nothing converts nothing and is refused.
            options.lengthSeconds = ParseSecondsText(value);
            ok = options.lengthSeconds && *options.lengthSeconds > 0 && *options.lengthSeconds <= LongestSegmentSeconds;
        }
        if (!ok)
            return fail("invalid value '" + value + "' for option '" + name + "'");
    }
    // Checked after the loop, so "-i" may appear anywhere before the output.
    if (options.input.empty())
        return fail("no input file given (-i)");
    return options;
}
