#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "AvHandles.h"
#include "EncoderOptions.h"
#include "SourceTags.h"

// How often progress is reported at most; the reading also stops waiting
// for the source this often to report.
constexpr std::chrono::milliseconds ReportInterval{500};

// Progress reports (ProgressLine.h), at most one an interval.
class ProgressReporter final
{
public:
    explicit ProgressReporter(std::FILE *stream) : m_stream(stream), m_last(std::chrono::steady_clock::now()) {}

    // A report when the interval has passed and there is news.
    void ReportIfDue(int64_t bytes, double seconds);
    void Report(int64_t bytes, double seconds, const std::string &note = std::string());

private:
    std::FILE *m_stream;
    std::chrono::steady_clock::time_point m_last;
    int64_t m_bytes = -1;
    double m_seconds = -1;
};

// The output file: written under a hidden name until it is complete, then
// put under its final name in one step. A failed conversion, or a signal
// that ends the encoder, leaves nothing behind.
class OutputFile final
{
public:
    explicit OutputFile(const EncoderOptions &options);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the hidden file with a sound stream for `encoder`, the source's
    // tags and cover where the container holds them, and writes its header.
    // `serialNumber` is the Ogg stream's.
    // `muxerSettings` are set on the container before its header is written.
    void Open(const AVCodecContext *encoder, const AVFormatContext *input, int soundStream, const std::string &muxerName,
              int64_t serialNumber, const std::vector<std::pair<const char *, int64_t>> &muxerSettings = {});
    // Packets stamped in samples.
    void Write(std::vector<PacketPtr> &packets);
    // Where writing stands, and the size of the file so far.
    int64_t Bytes() const;
    int64_t Size() const;
    void WriteTrailer();
    // Closes the hidden file and gives it the final name.
    void Finish();

private:
    class Partial;
    const EncoderOptions &m_options;
    AVRational m_encoderBase{1, 1};
    // The output name held a file when the conversion began, and "-y"
    // asked to replace it.
    bool m_replaceExisting = false;
    // The source's tags as the output was given them, and its muxer.
    SourceTags m_tags;
    std::string m_muxerName;
    // Before the output, so that the file is closed before a failed
    // conversion removes it.
    std::unique_ptr<Partial> m_partial;
    OutputFormatPtr m_output;
};
