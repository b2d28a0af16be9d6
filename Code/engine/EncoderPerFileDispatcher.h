#pragma once

#include <functional>

#include "ConversionQueue.h"

class TAdvanceSystem;

// The window's way of running a queue: one file after another, each by an
// encoder process of its own on the calling thread, whose pending events run
// while it waits. With the pauses on, the progress window stays 2 s on a new
// file before its encoder starts and 3 s on a finished one (none on a
// stopped one); without them the window is drawn at once. After each file it
// waits until no encoder of this program is left.
class TEncoderPerFileDispatcher final : public TQueueDispatcher
{
public:
    struct RecHooks
    {
        // Whether the designed pauses apply; asked for every file.
        std::function<bool()> Pauses;
        // Draws the progress window when there is no pause to let it be drawn.
        std::function<void()> Repaint;
        // Ends the running encoder; by default the runner ends its own child.
        std::function<void()> StopEncoders;
    };

    explicit TEncoderPerFileDispatcher(RecHooks hooks) : m_hooks(std::move(hooks)) {}

    void Run(TConversionQueue &queue) override;
    void StopEncoders() override;

private:
    void Settle(bool pausing, int pauseMs) const;

    RecHooks m_hooks;
    // The runner of the file in progress, while there is one.
    TAdvanceSystem *m_current = nullptr;
};
