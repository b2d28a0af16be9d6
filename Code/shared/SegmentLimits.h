#pragma once

// The longest start or length of a segment, in seconds: 99999:59:59. The
// encoder refuses anything longer and sonabrix-batch refuses it on its
// command line, so that a time nobody's file reaches never gets as far as
// an encoder, and no count of seconds overflows on the way.
constexpr long long LongestSegmentSeconds = 99999LL * 3600 + 59 * 60 + 59;
