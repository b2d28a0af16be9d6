#include "EncoderService.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "EncoderOptions.h"
#include "PartialOutput.h"
#include "Transcoder.h"

namespace {

// Far more than any command line of the program; a longer field means the
// requests are not ours.
constexpr std::size_t LongestField = 64 * 1024;
constexpr long MostArguments = 1024;

bool WriteAll(int fd, const std::string &text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(fd, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += static_cast<std::size_t>(result);
    }
    return true;
}

// Sets the flag once the other end of the requests is closed. Asking poll
// for no event at all still reports the hang-up, and never a request that
// waits to be read, so the watch costs nothing until then.
void WatchForHangUp(int requestFd, std::shared_ptr<std::atomic<bool>> hungUp)
{
    std::thread([requestFd, hungUp] {
        pollfd watched{requestFd, 0, 0};
        while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
        }
        hungUp->store(true);
    }).detach();
}

} // namespace

int ConvertOnce(const std::vector<std::string> &arguments, std::FILE *progress, const std::atomic<bool> *abandon)
{
    std::string error;
    const auto options = ParseEncoderArguments(arguments, &error);
    if (!options) {
        std::fprintf(progress, "evc: %s\n", error.c_str());
        return 2;
    }
    bool nameTaken = false;
    if (!Transcode(*options, progress, &error, &nameTaken, abandon)) {
        std::fprintf(progress, "evc: %s\n", error.c_str());
        return nameTaken ? OutputNameTakenStatus : 1;
    }
    return 0;
}

bool RequestReader::NextField(std::string *field)
{
    for (;;) {
        const std::size_t end = m_buffer.find('\0', m_used);
        if (end != std::string::npos) {
            field->assign(m_buffer, m_used, end - m_used);
            m_used = end + 1;
            return true;
        }
        if (m_buffer.size() - m_used > LongestField) {
            m_problem = "a field of a request is longer than " + std::to_string(LongestField) + " bytes";
            return false;
        }
        m_buffer.erase(0, m_used);
        m_used = 0;
        char chunk[4096];
        ssize_t got;
        do
            got = ::read(m_fd, chunk, sizeof chunk);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            m_problem = std::string("the requests cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        if (got == 0) {
            if (!m_buffer.empty())
                m_problem = "a request was cut short";
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

std::optional<std::vector<std::string>> RequestReader::Next()
{
    if (m_ended)
        return std::nullopt;
    m_ended = true;
    std::string field;
    // The end of the requests between two of them is their ordinary end.
    if (!NextField(&field))
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long count = std::strtol(field.c_str(), &end, 10);
    if (field.empty() || *end != '\0' || errno != 0 || count < 0 || count > MostArguments) {
        m_problem = "a request's argument count is not a number from 0 to " + std::to_string(MostArguments);
        return std::nullopt;
    }
    std::vector<std::string> arguments(static_cast<std::size_t>(count));
    for (std::string &argument : arguments) {
        if (!NextField(&argument)) {
            if (m_problem.empty())
                m_problem = "a request was cut short";
            return std::nullopt;
        }
    }
    m_ended = false;
    return arguments;
}

int ServeRequests(int requestFd, std::FILE *progress, int statusFd)
{
    RequestReader requests(requestFd);
    const auto hungUp = std::make_shared<std::atomic<bool>>(false);
    WatchForHangUp(requestFd, hungUp);
    while (const auto arguments = requests.Next()) {
        const int status = ConvertOnce(*arguments, progress, hungUp.get());
        // Every report of this file is out before its status: whoever reads
        // both knows the file's output is complete once the status arrives.
        std::fflush(progress);
        if (!WriteAll(statusFd, std::to_string(status) + "\n"))
            return 1;
    }
    // Requests that are not ours end the service with a bad command line;
    // whoever sent them sees no status for the file it asked for.
    if (!requests.Problem().empty()) {
        std::fprintf(progress, "evc: malformed request: %s\n", requests.Problem().c_str());
        std::fflush(progress);
        return 2;
    }
    return 0;
}
