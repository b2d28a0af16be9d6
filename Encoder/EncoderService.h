#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ResidentProtocol.h"

// Converts one file as one command line of the encoder asks; reports and
// errors go to the given stream. Returns the encoder's exit status: 0 for a
// complete output file, 1 for a failed conversion, 2 for a bad command line,
// 3 (OutputNameTakenStatus) for a finished file whose name was taken meanwhile.
// Once `abandon` is set the conversion gives up and leaves no file.
// Threads granted while it converts (`moreThreads`) join those the command
// line gives it.
int ConvertOnce(const std::vector<std::string> &arguments, std::FILE *progress,
                const std::atomic<bool> *abandon = nullptr, const std::atomic<int> *moreThreads = nullptr);

// The messages to a resident encoder (ResidentProtocol.h), read from a
// descriptor.
class RequestReader final
{
public:
    explicit RequestReader(int fd) : m_fd(fd) {}

    // The next message; nothing at the end of the requests or when they are
    // malformed (then the reader is at its end too).
    std::optional<EncoderMessage> Next();
    // Why the requests ended early: a request cut short, a count that is
    // not a number in range, a field too long; empty at their ordinary end.
    const std::string &Problem() const { return m_problem; }

private:
    int m_fd;
    std::string m_buffer;
    std::size_t m_used = 0;
    bool m_ended = false;
    std::string m_problem;
};

// Converts the files of one request after another in one process, so that
// a batch pays the libraries' start-up once per job slot rather than once
// per file. Each conversion reports on `progress` as a run of its own would;
// then its exit status goes to statusFd as a line of text. Returns 0 when
// the requests end, 2 (with the reason on `progress`) when one is malformed.
// When the requests are closed while a file converts, whoever asked for it
// has ended (a program killed cannot say so): the file is given up and its
// partial output removed, rather than published for nobody. The messages
// are read on a thread of their own, so that a grant of threads reaches the
// file while it converts.
int ServeRequests(int requestFd, std::FILE *progress, int statusFd);
