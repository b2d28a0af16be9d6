// The encoder: converts the audio of one media file into one audio file.
// Started with "--serve" alone, it stays and converts one request after
// another from standard input, reporting each one's exit status on a
// descriptor of its own (ResidentProtocol.h).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "EncoderService.h"
#include "ResidentProtocol.h"

int main(int argc, char *argv[])
{
    // The libraries' own messages would mix with the progress reports.
    av_log_set_level(AV_LOG_QUIET);
    // Memory freed by one chunk's encoder is soon asked for again by the
    // next: the heap keeps it rather than giving it back to the system and
    // faulting it in again. The chunks' planes themselves are reused.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);

    if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) {
        if (::fcntl(ResidentStatusFd, F_GETFD) < 0) {
            std::fprintf(stderr, "evc: --serve needs a status pipe on descriptor %d\n", ResidentStatusFd);
            return 2;
        }
        return ServeRequests(STDIN_FILENO, stderr, ResidentStatusFd);
    }
    return ConvertOnce(std::vector<std::string>(argv + 1, argv + argc), stderr);
}
