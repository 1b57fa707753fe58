/*
 * Maps the exact, case-sensitive type text to a new container that the caller owns; both WebM
 * types share one class, with true selecting VP9, and null gives none.
 */
#include "client/video/media_container.h"

#include <cstring>

#include "client/video/mp4_container.h"
#include "client/video/webm_container.h"

std::unique_ptr<IMediaContainer> IMediaContainer::Create(const char* type, UMediaContainer* user, IInstanceLog* log) {
    if (!type) return nullptr;
    if (std::strcmp(type, "MP4Container") == 0) return std::make_unique<MP4Container>(user, log);
    if (std::strcmp(type, "WebMVP8Container") == 0) return std::make_unique<WebMContainer>(user, log, false);
    if (std::strcmp(type, "WebMVP9Container") == 0) return std::make_unique<WebMContainer>(user, log, true);
    return nullptr;
}
