#pragma once

// Runs a GLib main context until a condition holds, within the wait limit.

#include <glib.h>

#include <functional>

#include "tests/support/wait_limit.h"

// Runs the default main context until done() or the limit; false on the limit. The loop wakes every 20 ms
// as well, since done() may look at what no source of the context announces (a peer process, a file).
inline bool RunUntil(const std::function<bool()>& done, int limitMs = kolt_test::kWaitLimitMs) {
    const gint64 deadline = g_get_monotonic_time() + gint64(limitMs) * 1000;
    while (!done() && g_get_monotonic_time() < deadline) {
        GSource* tick = g_timeout_source_new(20);
        g_source_set_callback(
            tick, [](gpointer) { return gboolean(G_SOURCE_REMOVE); }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return done();
}
