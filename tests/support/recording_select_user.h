#pragma once

// A device-selection user that writes what the device managers tell it, one line a call
// ("SelectAudioDevice app device type", "RingerDeviceList", ...; "-" for a missing text).

#include <string>
#include <vector>

#include "client/audio/device_io.h"

class RecordingSelectUser : public USelectDeviceIo {
public:
    void SelectAudioDevice(IAudioIo*, const char* app, const char* id, int type) override {
        Add("SelectAudioDevice " + T(app) + " " + T(id) + " " + std::to_string(type));
    }
    void SelectVideoDevice(const char* app, const char* id) override {
        Add("SelectVideoDevice " + T(app) + " " + T(id));
    }
    void SelectRingerDevice(IRingerIo*, const char* app, const char* id) override {
        Add("SelectRingerDevice " + T(app) + " " + T(id));
    }
    void SelectRingtone(IRingerIo*, const char* app, const char* id) override {
        Add("SelectRingtone " + T(app) + " " + T(id));
    }
    void AudioDeviceList(IAudioIo*) override { Add("AudioDeviceList"); }
    void VideoDeviceList(IVideoIo*) override { Add("VideoDeviceList"); }
    void RingerDeviceList(IRingerIo*) override { Add("RingerDeviceList"); }
    void RingtoneList(IRingerIo*) override { Add("RingtoneList"); }
    void ChangeVideoDevice(const char* app, const char* id) override {
        Add("ChangeVideoDevice " + T(app) + " " + T(id));
    }
    void ChangeAudioDevice(IAudioIo*, const char* app, const char* id, int type) override {
        Add("ChangeAudioDevice " + T(app) + " " + T(id) + " " + std::to_string(type));
    }
    void StartHookDevice(const char* id, uint8_t key, uint8_t, const char*, const char*) override {
        Add("StartHookDevice " + T(id) + " " + std::to_string(key));
    }
    void AudioDeviceRemoved(const char* id) override { Add("AudioDeviceRemoved " + T(id)); }
    void VideoDeviceRemoved(const char* id) override { Add("VideoDeviceRemoved " + T(id)); }
    void RingerDeviceRemoved(const char* id) override { Add("RingerDeviceRemoved " + T(id)); }
    void AudioRouteChanged(const char* id) override { Add("AudioRouteChanged " + T(id)); }

    std::vector<std::string> lines;

private:
    static std::string T(const char* s) { return s ? s : "-"; }
    void Add(const std::string& line) { lines.push_back(line); }
};
