/*
 * Turns the core's audio reports into one on-hook or off-hook state, and finds the sound file for
 * a tune tag. A call presents first; the start of the handset, loudspeaker or headset then ends
 * the presentation and takes the hook off, and the end of the device in use puts it back through
 * OnHook. The switched flags remember which device took over, so that a late end report of the
 * earlier one does not hang up.
 */
#include "client/shell/desktop/hook_state.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "client/shell/bridge/ios_xml_io.h"

namespace desktop {

void HookState::OnHook(const char* text) {
    hookstateOffhook = false;
    speakerphoneEnabled = false;
    if (actions.trc) actions.trc(text);
}

void HookState::OnCallPresentationStart() {
    if (hookstateOffhook) OnHook("onCallPresentationStart: ONHOOK");
    speakerphoneSwitched = false;
    headsetSwitched = false;
    // A repeated start report during one presentation does not start the reachability task again.
    if (!callPresentation) {
        callPresentation = true;
        if (actions.startReachabilityTask) actions.startReachabilityTask();
    }
}

void HookState::OnCallPresentationEnd() {
    // Picking up clears callPresentation, so an end report that comes after the answer returns
    // here and leaves the call off hook.
    if (!callPresentation) return;
    callPresentation = false;
    if (hookstateOffhook) {
        headsetSwitched = false;
        speakerphoneSwitched = false;
        OnHook("onCallPresentationEnd: ONHOOK");
    }
}

void HookState::OnHandsetStart() {
    Unhide();
    callPresentation = false;
    hookstateOffhook = true;
}

void HookState::OnHandsetEnd() {
    // After handset start, loudspeaker start, handset end, speakerphoneSwitched is set and the
    // hook stays off; the later loudspeaker end puts it on.
    if (hookstateOffhook && !headsetSwitched && !speakerphoneSwitched) OnHook("onHandsetEnd: ONHOOK");
}

void HookState::OnSpeakerphoneStart() {
    Unhide();
    callPresentation = false;
    // Forgetting the headset here makes an end report of it that follows the switch do nothing in
    // OnHeadsetEnd.
    headsetSwitched = false;
    if (!speakerphoneSwitched) {
        hookstateOffhook = true;
        speakerphoneSwitched = true;
    }
}

void HookState::OnSpeakerphoneEnd() {
    if (speakerphoneSwitched && hookstateOffhook) {
        speakerphoneSwitched = false;
        OnHook("onSpeakerphoneEnd: ONHOOK");
    }
}

void HookState::OnHeadsetStart() {
    Unhide();
    callPresentation = false;
    speakerphoneSwitched = false;
    if (!headsetSwitched) {
        hookstateOffhook = true;
        headsetSwitched = true;
    }
}

void HookState::OnHeadsetEnd() {
    if (headsetSwitched && hookstateOffhook) {
        headsetSwitched = false;
        OnHook("onHeadsetEnd: ONHOOK");
    }
}

std::optional<std::string> tone_title_from_ident(const char* tag, const std::string& tunes) {
    if (!tag) return std::nullopt;
    // The closing quote is part of the search text, so tag "1" does not find the element of tag
    // "10".
    const std::string element = std::string("<tune tag='") + tag + "'";
    const size_t at = tunes.find(element);
    if (at == std::string::npos) return std::nullopt;
    const std::string titleAttr = "' title='";
    // The search steps back one character because titleAttr begins with the quote that ends
    // element. For tag "5" element has 13 characters, so the search starts at at + 12.
    const size_t title = tunes.find(titleAttr, at + element.size() - 1);
    if (title == std::string::npos) return std::nullopt;
    const size_t begin = title + titleAttr.size();
    const size_t end = tunes.find('\'', begin);
    return xml_to_str(tunes.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

namespace {

// Plain files of a folder, by name.
std::vector<std::filesystem::path> folder_files(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    if (folder.empty()) return files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_regular_file(fileError)) continue;
        files.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes "the first file" the same one for the same
    // folder content.
    std::sort(files.begin(), files.end());
    return files;
}

std::string without_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string relative_to(const std::filesystem::path& file, const std::string& resources) {
    const std::string full = file.string();
    // The "/" test keeps a sibling folder from matching: with "/res", "/res/Ringtones/a.mp3"
    // becomes "Ringtones/a.mp3" while "/res2/a.mp3" stays whole.
    if (!resources.empty() && full.size() > resources.size() + 1 && full.compare(0, resources.size(), resources) == 0 &&
        full[resources.size()] == '/')
        return full.substr(resources.size() + 1);
    return full;
}

} // namespace

std::string tone_path_from_ident(const char* tag, const std::string& tunes, const std::string& userFolder,
                                 const std::string& resourceFolder) {
    static const char* const SILENT = "silent_ringtone.mp3";
    if (!tag || !*tag) return SILENT;
    const std::optional<std::string> title = tone_title_from_ident(tag, tunes);
    const std::string userRingtones = userFolder.empty() ? "" : userFolder + "/Ringtones";
    // A user's file wins over an installed one and is answered with its path as found, not
    // relative to the resource folder.
    for (const auto& f : folder_files(userRingtones))
        if (!title || without_extension(f) == *title) return f.string();
    const std::string ringtones = resourceFolder.empty() ? "" : resourceFolder + "/Ringtones";
    const std::vector<std::filesystem::path> installed = folder_files(ringtones);
    for (const auto& f : installed)
        if (f.extension() != ".mak" && (!title || without_extension(f) == *title))
            return relative_to(f, resourceFolder);
    if (!installed.empty()) return relative_to(installed.front(), resourceFolder);
    return SILENT;
}

} // namespace desktop
