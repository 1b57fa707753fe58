#!/usr/bin/python3
"""A browser as WebRTC peer of the media tests, driven by JSON lines on standard input.

Serves a page and its websocket on 127.0.0.1 (a free port), starts chromium-headless-shell on the
page, and relays: every line read is a JSON command for the page, every line written is a JSON reply
or event. The browser runs in this process's network namespace (the test's), in a process group of
its own that ends with this program; its output goes to <user-data-dir>/chromium.log.

Commands carry "op" and "seq"; the reply carries the same "seq" and "ok" (true with the results, or
false with "error"). Peer connections are named by "id".
  {"op": "pc", "id": "a", "config": {...}}            new RTCPeerConnection(config)
  {"op": "close", "id": "a"}
  {"op": "datachannel", "id": "a", "label": "x"}      createDataChannel
  {"op": "send", "id": "a", "label": "x", "data": "..."}
  {"op": "transceiver", "id": "a", "kind": "audio", "direction": "sendrecv", "tone": 440}
                                                      addTransceiver; "tone" sends a sine of that frequency
  {"op": "offer", "id": "a", "complete": true}        createOffer + setLocalDescription -> "sdp"
  {"op": "answer", "id": "a", "complete": true}       createAnswer + setLocalDescription -> "sdp"
                                                      ("complete": after gathering, with every candidate)
  {"op": "remote", "id": "a", "type": "offer", "sdp": "..."}   setRemoteDescription
  {"op": "candidate", "id": "a", "candidate": {...}}  addIceCandidate
  {"op": "restart", "id": "a"}                        restartIce
  {"op": "stats", "id": "a"}                          getStats() -> "stats": [report, ...]
  {"op": "state", "id": "a"}                          -> "ice", "connection", "gathering", "signaling"
  {"op": "eval", "code": "..."}                       -> "value" (awaited)
Events carry "event":
  ready {"port"} (the page is connected), icecandidate {"id", "candidate" or null},
  iceconnectionstate / connectionstate / icegatheringstate {"id", "state"},
  channel {"id", "label", "state"}, message {"id", "label", "data"}, track {"id", "kind", "mid"},
  error {"message"} (page errors), browser-exit {"code"}, page-closed.
"""

import argparse
import ctypes
import http
import asyncio
import json
import os
import signal
import subprocess
import sys

import websockets

PAGE = r"""<!doctype html><html><head><title>webrtc peer</title></head><body><script>
const ws = new WebSocket('ws://' + location.host + '/ws');
const pcs = {}, channels = {};
const send = o => ws.send(JSON.stringify(o));
window.onerror = message => send({event: 'error', message: String(message)});
window.onunhandledrejection = e => send({event: 'error', message: String(e.reason)});
function watch(id, channel) {
  channels[id + '/' + channel.label] = channel;
  const report = () => send({event: 'channel', id, label: channel.label, state: channel.readyState});
  channel.onopen = report;
  channel.onclose = report;
  channel.onmessage = e => send({event: 'message', id, label: channel.label, data: String(e.data)});
}
function gathered(pc) {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise(resolve => pc.addEventListener('icegatheringstatechange', () => {
    if (pc.iceGatheringState === 'complete') resolve();
  }));
}
function peer(id) {
  const pc = pcs[id];
  if (!pc) throw new Error('no peer connection ' + id);
  return pc;
}
async function local(m, description) {
  const pc = peer(m.id);
  await pc.setLocalDescription(description);
  if (m.complete) await gathered(pc);
  return {type: pc.localDescription.type, sdp: pc.localDescription.sdp};
}
let audio = null;
const ops = {
  async pc(m) {
    if (pcs[m.id]) throw new Error('peer connection ' + m.id + ' exists');
    const pc = new RTCPeerConnection(m.config || {});
    const id = m.id;
    pcs[id] = pc;
    pc.onicecandidate = e => send({event: 'icecandidate', id, candidate: e.candidate ? e.candidate.toJSON() : null});
    pc.oniceconnectionstatechange = () => send({event: 'iceconnectionstate', id, state: pc.iceConnectionState});
    pc.onconnectionstatechange = () => send({event: 'connectionstate', id, state: pc.connectionState});
    pc.onicegatheringstatechange = () => send({event: 'icegatheringstate', id, state: pc.iceGatheringState});
    pc.ondatachannel = e => watch(id, e.channel);
    pc.ontrack = e => send({event: 'track', id, kind: e.track.kind, mid: e.transceiver.mid});
    return {};
  },
  async close(m) { peer(m.id).close(); delete pcs[m.id]; return {}; },
  async datachannel(m) { watch(m.id, peer(m.id).createDataChannel(m.label, m.options || {})); return {}; },
  async send(m) { channels[m.id + '/' + m.label].send(m.data); return {}; },
  async transceiver(m) {
    let what = m.kind;
    if (m.tone) {
      audio = audio || new AudioContext();
      const oscillator = audio.createOscillator();
      oscillator.frequency.value = m.tone;
      const destination = audio.createMediaStreamDestination();
      oscillator.connect(destination);
      oscillator.start();
      what = destination.stream.getAudioTracks()[0];
    }
    const t = peer(m.id).addTransceiver(what, {direction: m.direction || 'sendrecv'});
    return {mid: t.mid};
  },
  async offer(m) { return local(m, await peer(m.id).createOffer(m.options || {})); },
  async answer(m) { return local(m, await peer(m.id).createAnswer(m.options || {})); },
  async remote(m) { await peer(m.id).setRemoteDescription({type: m.type, sdp: m.sdp}); return {}; },
  async candidate(m) { await peer(m.id).addIceCandidate(m.candidate); return {}; },
  async restart(m) { peer(m.id).restartIce(); return {}; },
  async stats(m) {
    const list = [];
    (await peer(m.id).getStats()).forEach(report => list.push(report));
    return {stats: list};
  },
  async state(m) {
    const pc = peer(m.id);
    return {ice: pc.iceConnectionState, connection: pc.connectionState, gathering: pc.iceGatheringState,
            signaling: pc.signalingState};
  },
  async eval(m) { return {value: await (0, eval)(m.code)}; },
};
ws.onmessage = async e => {
  let m = {};
  try {
    m = JSON.parse(e.data);
    const op = ops[m.op];
    if (!op) throw new Error('unknown op ' + m.op);
    send(Object.assign({seq: m.seq, ok: true}, await op(m)));
  } catch (error) {
    send({seq: m.seq, ok: false, error: String(error)});
  }
};
</script></body></html>
"""

CHROMIUM = "/usr/lib/chromium/chromium-headless-shell"


def die_with_parent():
    """In the browser's process before it starts: killed when this program ends, however it ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def out(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj)) + "\n")
    sys.stdout.flush()


async def main(args):
    loop = asyncio.get_running_loop()
    page = loop.create_future()
    done = asyncio.Event()

    async def process_request(path, _headers):
        if path == "/ws":
            return None
        if path == "/":
            return http.HTTPStatus.OK, [("Content-Type", "text/html; charset=utf-8"), ("Cache-Control", "no-store")], PAGE.encode()
        return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found\n"

    async def handler(socket, _path):
        if page.done():
            await socket.close(1008, "one page only")
            return
        page.set_result(socket)
        out({"event": "ready", "port": port})
        try:
            async for message in socket:
                out(message)
        except websockets.ConnectionClosed:
            pass
        out({"event": "page-closed"})
        done.set()

    server = await websockets.serve(handler, "127.0.0.1", 0, process_request=process_request, max_size=None,
                                    ping_interval=None)
    port = server.sockets[0].getsockname()[1]

    os.makedirs(args.user_data_dir, exist_ok=True)
    command = [args.chromium, "--no-sandbox", "--disable-gpu", "--user-data-dir=" + args.user_data_dir,
               "--autoplay-policy=no-user-gesture-required", "--no-first-run"]
    if not args.mdns:
        command.append("--disable-features=WebRtcHideLocalIpsWithMdns")
    command += args.flag
    command.append("http://127.0.0.1:%d/" % port)
    # a stop that comes while the browser starts still ends it
    loop.add_signal_handler(signal.SIGTERM, done.set)
    loop.add_signal_handler(signal.SIGINT, done.set)
    with open(os.path.join(args.user_data_dir, "chromium.log"), "ab") as log:
        browser = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
                                   preexec_fn=die_with_parent)

    def end_browser():
        if browser.poll() is None:
            try:
                os.killpg(browser.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    async def watch_browser():
        code = await loop.run_in_executor(None, browser.wait)
        out({"event": "browser-exit", "code": code})
        done.set()

    async def commands():
        socket = await page
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                break
            line = line.strip()
            if line:
                try:
                    await socket.send(line)
                except websockets.ConnectionClosed:
                    break
        done.set()

    tasks = [asyncio.ensure_future(watch_browser()), asyncio.ensure_future(commands())]
    await done.wait()
    end_browser()
    try:
        await asyncio.wait_for(loop.run_in_executor(None, browser.wait), 10)
    except asyncio.TimeoutError:
        os.killpg(browser.pid, signal.SIGKILL)
    # the browser's helpers share its process group; none may outlive it
    try:
        os.killpg(browser.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    server.close()
    for task in tasks:
        task.cancel()
    os._exit(0)  # the executor thread may still sit in readline


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--user-data-dir", required=True)
    parser.add_argument("--chromium", default=CHROMIUM)
    parser.add_argument("--no-mdns", dest="mdns", action="store_false",
                        help="host candidates with addresses instead of .local names")
    parser.add_argument("--flag", action="append", default=[], help="a further browser option")
    asyncio.run(main(parser.parse_args()))
