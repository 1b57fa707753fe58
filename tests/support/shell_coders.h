#pragma once

// The shell's coders in the test's own process: a TranscoderMaker whose transcoders each run a
// real TranscodingSession (libvpx, the H.264 stand-in) on one video queue and hand their results
// to the event loop, as event 12 would. Make and use on the loop thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "client/core/iomux.h"
#include "client/shell/active_camera.h"
#include "client/shell/transcoding_session.h"
#include "client/video/video_transcoder.h"

class ShellCoders : public UIoExec {
public:
    explicit ShellCoders(IIoMux* mux) : mux(mux) {}
    ~ShellCoders() override { queue.Sync(); }

    TranscoderMaker Maker() {
        return [this](UMediaTranscoder* user, int from, int to) -> std::unique_ptr<IMediaTranscoder> {
            return std::make_unique<Coder>(this, user, VideoTranscoder::BridgeCode(from),
                                           VideoTranscoder::BridgeCode(to));
        };
    }
    // Waits until every frame handed in so far went through the coders (not from the loop: their
    // results are posted to it).
    void Drain() { queue.Sync(); }

    void IoExec(void*) override {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (work.empty()) return;
                fn = std::move(work.front());
                work.pop_front();
            }
            fn();
        }
    }

private:
    // What a coder's results reach: cleared when the coder goes.
    struct Target {
        UMediaTranscoder* user;
        IMediaTranscoder* coder;
    };

    class Coder : public IMediaTranscoder {
    public:
        Coder(ShellCoders* owner, UMediaTranscoder* user, int from, int to)
            : owner(owner), target(std::make_shared<Target>(Target{user, this})), from(from), to(to) {
            std::weak_ptr<Target> weak = target;
            session = TranscodingSession::Create(
                ++owner->sessions, owner->queue, owner->Poster(),
                [weak](const TranscodeResult& r) {
                    auto t = weak.lock();
                    if (!t || !r.data.data) return;
                    t->user->TranscodeResult(t->coder, r.data.data, r.data.length, r.timestamp, r.duration,
                                             r.sequenceDiff, r.width, r.height, r.stride, r.flags);
                },
                [](const std::string&) {});
            session->Start();
        }
        ~Coder() override {
            if (session) session->Stop();
        }
        void Transcode(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration,
                       int16_t sequenceDiff, int width, int height, int stride, uint32_t flags) override {
            if (from < 0 || to < 0) return;
            // The core's frame is valid during this call only, as through the bridge.
            session->Transcode(timestamp, duration, sequenceDiff, SharedBytes::Copy(frame, length), length, width,
                               height, stride, flags, from, to);
        }
        void Close() override {
            session->Stop();
            session.reset();
            std::weak_ptr<Target> weak = target;
            owner->Post(
                [weak] {
                    if (auto t = weak.lock()) t->user->TranscoderClosed(t->coder);
                },
                true);
        }

    private:
        ShellCoders* owner;
        std::shared_ptr<Target> target;
        std::shared_ptr<TranscodingSession> session;
        const int from, to;
    };

    TranscodingSession::MainPost Poster() {
        return [this](std::function<void()> fn) { Post(std::move(fn)); };
    }
    // fromLoop: posted on the loop thread, which holds the loop's lock.
    void Post(std::function<void()> fn, bool fromLoop = false) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            work.push_back(std::move(fn));
        }
        if (fromLoop)
            mux->SetExec(this, nullptr);
        else
            mux->SetExecLocked(this, nullptr);
    }

    IIoMux* mux;
    VideoDispatchQueue queue;
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    int sessions = 0;
};
