#pragma once

// The image buffer as the video manager's source of applications to show as video: the buffer
// made in video mode, its captures handed on as I420 frames.

#include <memory>
#include <string>

#include "client/appsharing/image_buffer.h"
#include "client/video/video_io.h"

namespace appsharing {

class VideoApplications : public IVideoApplications, public UImageBuffer {
public:
    // Null without a usable X display. The options are copied, with video mode set.
    static std::unique_ptr<IVideoApplications> Create(IIoMux* iomux, UVideoApplications* user, const IInstanceLog* log,
                                                      ImageBufferOptions options, const char* displayName = nullptr) {
        auto made = std::unique_ptr<VideoApplications>(new VideoApplications(user));
        made->options = std::move(options);
        made->options.videoMode = true;
        made->buffer = IImageBuffer::Create(iomux, made.get(), log, &made->options, displayName);
        if (!made->buffer) return nullptr;
        return made;
    }

    // IVideoApplications
    void Capture(uint32_t id) override { buffer->Capture(id, nullptr); }
    void Clean(uint32_t id) override { buffer->Clean(id); }
    void Subscribe() override { buffer->SubscribeApplications(); }
    void Unsubscribe() override { buffer->UnsubscribeApplications(); }
    void Close() override { buffer->CloseImageBuffer(); }

    // UImageBuffer
    void Add(uint32_t id, const std::string& name, const std::string& description, const std::string& icon,
             bool desktop) override {
        user->ApplicationAdded(id, name, description, icon, desktop);
    }
    void Remove(uint32_t id) override { user->ApplicationRemoved(id); }
    void CloseComplete() override { user->ApplicationsClosed(); }
    void ImageBufferSample(uint32_t id, const uint8_t* i420, size_t size, int width, int height, uint32_t timestamp,
                           uint32_t duration) override {
        user->ApplicationSample(id, i420, size, width, height, timestamp, duration);
    }

private:
    explicit VideoApplications(UVideoApplications* user) : user(user) {}

    UVideoApplications* user;
    ImageBufferOptions options; // the buffer reads them for as long as it lives
    std::unique_ptr<IImageBuffer> buffer;
};

} // namespace appsharing
