#include "EncoderService.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "EncoderOptions.h"
#include "PartialOutput.h"
#include "SoundCopy.h"
#include "Transcoder.h"

namespace {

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

} // namespace

int ConvertOnce(const std::vector<std::string> &arguments, std::FILE *progress, const std::atomic<bool> *abandon,
                const std::atomic<int> *moreThreads)
{
    std::string error;
    const auto options = ParseEncoderArguments(arguments, &error);
    if (!options) {
        std::fprintf(progress, "evc: %s\n", error.c_str());
        return 2;
    }
    bool nameTaken = false;
    const bool converted = options->copySound
        ? CopyOrTranscode(*options, progress, &error, &nameTaken, abandon, moreThreads)
        : Transcode(*options, progress, &error, &nameTaken, abandon, moreThreads);
    if (!converted) {
        std::fprintf(progress, "evc: %s\n", error.c_str());
        return nameTaken ? OutputNameTakenStatus : 1;
    }
    return 0;
}

std::optional<EncoderMessage> RequestReader::Next()
{
    if (m_ended)
        return std::nullopt;
    m_ended = true;
    for (;;) {
        EncoderMessage message;
        std::size_t used = 0;
        switch (ReadEncoderMessage(std::string_view(m_buffer).substr(m_used), &message, &used, &m_problem)) {
        case TMessageRead::Read:
            m_used += used;
            m_ended = false;
            return message;
        case TMessageRead::Malformed:
            return std::nullopt;
        case TMessageRead::NeedMore:
            break;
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
            return std::nullopt;
        }
        // The end of the requests between two of them is their ordinary end.
        if (got == 0) {
            if (!m_buffer.empty())
                m_problem = "a request was cut short";
            return std::nullopt;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

namespace {

// The messages as they arrive, read on a thread of their own: requests wait
// for the loop that converts them; a grant goes at once to the file of the
// request before it while that converts, and is kept for it until it starts;
// the end of the messages while a file converts abandons that file.
class MessageChannel final
{
public:
    explicit MessageChannel(int fd) : m_state(std::make_shared<State>(fd))
    {
        std::thread([state = m_state] { state->Read(); }).detach();
    }
    MessageChannel(const MessageChannel &) = delete;
    MessageChannel &operator=(const MessageChannel &) = delete;

    // The next request, once it has come; nothing at the end of them.
    std::optional<std::vector<std::string>> NextRequest()
    {
        State &state = *m_state;
        std::unique_lock<std::mutex> lock(state.Lock);
        state.Arrived.wait(lock, [&state] { return !state.Waiting.empty() || state.Ended; });
        if (state.Waiting.empty())
            return std::nullopt;
        std::vector<std::string> arguments = std::move(state.Waiting.front());
        state.Waiting.pop_front();
        ++state.Started;
        state.MoreThreads = state.GrantFor == state.Started ? state.Granted : 0;
        return arguments;
    }
    // Until the conversion begins, the reading thread still writes to the
    // flags; they live as long as either side.
    const std::atomic<bool> *Abandon() const { return &m_state->HungUp; }
    const std::atomic<int> *MoreThreads() const { return &m_state->MoreThreads; }
    // Why the messages ended early; empty at their ordinary end. Asked
    // only once NextRequest has given nothing.
    std::string Problem() const
    {
        const std::lock_guard<std::mutex> lock(m_state->Lock);
        return m_state->Problem;
    }

private:
    struct State
    {
        explicit State(int fd) : Reader(fd) {}
        void Read()
        {
            while (const auto message = Reader.Next()) {
                const std::lock_guard<std::mutex> lock(Lock);
                if (message->MoreThreads == 0) {
                    Waiting.push_back(message->Arguments);
                    ++Received;
                    Arrived.notify_one();
                    continue;
                }
                if (GrantFor != Received) {
                    GrantFor = Received;
                    Granted = 0;
                }
                Granted = std::min(Granted + message->MoreThreads, MostThreads);
                if (Started == Received)
                    MoreThreads.store(Granted);
            }
            const std::lock_guard<std::mutex> lock(Lock);
            Problem = Reader.Problem();
            Ended = true;
            HungUp = true;
            Arrived.notify_one();
        }

        RequestReader Reader;
        std::mutex Lock;
        std::condition_variable Arrived;
        std::deque<std::vector<std::string>> Waiting;
        // Requests read and requests begun, counted from 1.
        long long Received = 0;
        long long Started = 0;
        // The threads granted to request number GrantFor.
        long long GrantFor = 0;
        int Granted = 0;
        std::atomic<int> MoreThreads{0};
        std::atomic<bool> HungUp{false};
        bool Ended = false;
        std::string Problem;
    };
    std::shared_ptr<State> m_state;
};

} // namespace

int ServeRequests(int requestFd, std::FILE *progress, int statusFd)
{
    MessageChannel messages(requestFd);
    while (const auto arguments = messages.NextRequest()) {
        const int status = ConvertOnce(*arguments, progress, messages.Abandon(), messages.MoreThreads());
        // Every report of this file is out before its status: whoever reads
        // both knows the file's output is complete once the status arrives.
        std::fflush(progress);
        if (!WriteAll(statusFd, WriteStatusLine(status)))
            return 1;
    }
    // Requests that are not ours end the service with a bad command line;
    // whoever sent them sees no status for the file it asked for.
    const std::string problem = messages.Problem();
    if (!problem.empty()) {
        std::fprintf(progress, "evc: malformed request: %s\n", problem.c_str());
        std::fflush(progress);
        return 2;
    }
    return 0;
}
