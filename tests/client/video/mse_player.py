"""Plays a stream container's pieces in Debian's headless Chromium through the page's media source, as
the web page does: each piece is handed to the page as it would arrive in a websocket message and
appended to a SourceBuffer in order. Prints one line per finding, "<name> <values>": whether the type is
supported, the buffered ranges after the last append, whether playback reached the end, the page's
playback quality counts and picture size, and the errors seen.

    mse_player.py <profile folder> <mime type> <piece files...>
"""
import base64
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui"))
from browser import CHROMIUM, Browser  # noqa: E402

PAGE = """(() => {
  window.player = {errors: [], appended: 0};
  const video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  const source = new MediaSource();
  const queue = [];
  let buffer = null, whenIdle = null;
  const pump = () => {
    if (!buffer || buffer.updating) return;
    if (queue.length) { buffer.appendBuffer(queue.shift()); player.appended++; return; }
    if (whenIdle) { const done = whenIdle; whenIdle = null; done(); }
  };
  video.addEventListener('error', () => player.errors.push('video ' + video.error.code + ' ' + video.error.message));
  source.addEventListener('sourceopen', () => {
    buffer = source.addSourceBuffer(%s);
    buffer.addEventListener('updateend', pump);
    buffer.addEventListener('error', () => player.errors.push('append failed'));
    pump();
  });
  video.src = URL.createObjectURL(source);
  window.deliver = (text) => {
    const bytes = atob(text), piece = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) piece[i] = bytes.charCodeAt(i);
    queue.push(piece);
    pump();
  };
  window.idle = () => new Promise((resolve) => { whenIdle = resolve; pump(); });
  window.ranges = () => {
    const r = [];
    for (let i = 0; i < buffer.buffered.length; i++) r.push([buffer.buffered.start(i), buffer.buffered.end(i)]);
    return r;
  };
  window.playToEnd = () => new Promise((resolve) => {
    video.addEventListener('ended', () => resolve(true));
    video.addEventListener('error', () => resolve(false));
    source.endOfStream();
    video.play().catch((e) => { player.errors.push('play ' + e); resolve(false); });
  });
  window.quality = () => {
    const q = video.getVideoPlaybackQuality();
    return {total: q.totalVideoFrames, dropped: q.droppedVideoFrames, corrupted: q.corruptedVideoFrames,
            time: video.currentTime, width: video.videoWidth, height: video.videoHeight};
  };
})()"""


def main():
    profile, mime, pieces = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not os.path.exists(CHROMIUM):
        sys.exit(77)
    with Browser(profile, args=("--autoplay-policy=no-user-gesture-required",)) as browser:
        page = browser.page()
        supported = page.evaluate("MediaSource.isTypeSupported(%s)" % json.dumps(mime))
        print("supported", 1 if supported else 0)
        if supported:
            page.evaluate(PAGE % json.dumps(mime))
            for name in pieces:
                with open(name, "rb") as f:
                    page.evaluate("deliver(%s)" % json.dumps(base64.b64encode(f.read()).decode()))
            page.evaluate("idle()")
            for start, end in page.evaluate("ranges()"):
                print("range %.6f %.6f" % (start, end))
            print("ended", 1 if page.evaluate("playToEnd()") else 0)
            for name, value in page.evaluate("quality()").items():
                print(name, value)
            print("appended", page.evaluate("player.appended"))
            for error in page.evaluate("player.errors"):
                print("error", error)


if __name__ == "__main__":
    main()
