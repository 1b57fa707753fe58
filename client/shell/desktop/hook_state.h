#pragma once

// The hook state of calls from the core's audio reports (presentation, handset, loudspeaker,
// headset), and the ringtone files for a tune tag. Main thread.

#include <functional>
#include <optional>
#include <string>

namespace desktop {

class HookState {
public:
    struct Actions {
        std::function<void()> unhideApplication;     // the user picked up: the application comes forward
        std::function<void()> startReachabilityTask; // a call started presenting
        std::function<void(const std::string&)> trc; // a trace line for the core
    };
    explicit HookState(Actions actions) : actions(std::move(actions)) {}

    void OnCallPresentationStart();
    void OnCallPresentationEnd();
    void OnHandsetStart();
    void OnHandsetEnd();
    void OnSpeakerphoneStart();
    void OnSpeakerphoneEnd();
    void OnHeadsetStart();
    void OnHeadsetEnd();

    bool callPresentation = false, hookstateOffhook = false, speakerphoneSwitched = false, headsetSwitched = false,
         speakerphoneEnabled = false;

private:
    void OnHook(const char* text);
    void Unhide() {
        if (actions.unhideApplication) actions.unhideApplication();
    }
    Actions actions;
};

// The title of tag in a tune list text ("<tune tag='N' title='…'/>…"), decoded; none for no tag or
// no match. The title is kept whole, whatever its length.
std::optional<std::string> tone_title_from_ident(const char* tag, const std::string& tunes);

// The sound file for a ringtone's tag: "silent_ringtone.mp3" for none; else the user's folder's
// file of the tag's title (the first of all without a title), else the installed folder's (".mak"
// files left out), else the installed folder's first file, answered relative to the resource folder;
// "silent_ringtone.mp3" when both folders hold nothing.
std::string tone_path_from_ident(const char* tag, const std::string& tunes, const std::string& userFolder,
                                 const std::string& resourceFolder);

} // namespace desktop
