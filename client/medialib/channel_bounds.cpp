/*
 * Decides whether a session may make one more channel by counting the live connection lists at
 * each request, so no tally has to be kept in step as connections come and go.
 */
#include "client/medialib/channel_bounds.h"

#include "client/core/iomux.h"
#include "client/medialib/app_client_media_service.h"
#include "client/medialib/app_client_media_session.h"

namespace {

size_t count(const istd::list<MediaConnection>& connections) {
    size_t n = 0;
    for (const MediaConnection* c = connections.front(); c; c = c->goNext()) n++;
    return n;
}

} // namespace

const char* ChannelBounds::Refusal(const AppClientMediaService& service, const AppClientMediaSession& session,
                                   IIoMux* iomux) {
    // The question is about one channel more, hence >=: with 31 connections it goes on to the next
    // test, with 32 it is refused.
    if (count(session.Connections()) >= PER_SESSION) return "the session holds its most channels";
    size_t ofKind = 0;
    for (const AppClientMediaSession* s = service.Sessions().front(); s; s = s->goNext())
        if (s->Kind() == session.Kind()) ofKind += count(s->Connections());
    if (ofKind >= PER_KIND) return "the program holds its most channels of the kind";
    if (iomux && iomux->FDRoom() < RESERVED_REGISTRATIONS) return "the event loop has no room to spare";
    if (free_descriptors() < RESERVED_DESCRIPTORS) return "no descriptors to spare";
    return nullptr;
}
