"""The call benchmark's converter between the media part of the app protocol's call messages
("channels": coder entries, "audio_ice", "audio_setup_role", "audio_rtcp_mux") and a browser's
session description, for one audio section with Opus: what the browser peer needs to answer an
offer of ours and what our side needs of its answer. Only what the benchmark uses of SDP."""

OPUS = ("OPUS-WB", "OPUS-NB")


def browser_fingerprint(value):
    """Our descriptions carry the fingerprint as bare hexadecimal; browsers read "sha-256 AB:CD:..."."""
    if " " in value:
        return value
    return "sha-256 " + ":".join(value[i:i + 2] for i in range(0, len(value) - 1, 2))


def offer_sdp(channels):
    """The browser's remote description for an offer ("PROPOSAL") of ours: its Opus entry and its
    ICE part (loopback candidates left out, as our side leaves them out)."""
    opus = next(e for e in channels["ch"] if str(e.get("coder", "")).upper() in OPUS)
    ice = channels["audio_ice"]
    address = opus.get("addr") or "0.0.0.0"
    pt = int(opus.get("pt") or 111)
    lines = ["v=0", "o=- 1 1 IN IP4 " + address, "s=-", "t=0 0", "a=group:BUNDLE 0",
             "m=audio %d UDP/TLS/RTP/SAVPF %d" % (int(opus.get("port") or 9), pt), "c=IN IP4 " + address,
             "a=mid:0", "a=sendrecv", "a=ice-ufrag:" + ice["usr"], "a=ice-pwd:" + ice["pwd"]]
    if ice.get("fingerprint"):
        lines.append("a=fingerprint:" + browser_fingerprint(ice["fingerprint"]))
    lines.append("a=setup:" + (channels.get("audio_setup_role") or "actpass"))
    if channels.get("audio_rtcp_mux"):
        lines.append("a=rtcp-mux")
    lines += ["a=rtpmap:%d opus/48000/2" % pt, "a=fmtp:%d minptime=10;useinbandfec=1" % pt,
              "a=ptime:%d" % int(opus.get("xmit") or 20)]
    for k in ice.get("candidate", []):
        if k.get("addr", "").startswith("127.") or not k.get("rtp"):
            continue
        kind = str(k.get("type", "HOST")).lower()
        line = "a=candidate:%s 1 udp %d %s %d typ %s" % (k.get("foundation") or "1", int(k.get("rtp_prio") or 1),
                                                        k["addr"], int(k["rtp"]), kind)
        if kind != "host" and k.get("r_addr"):
            line += " raddr %s rport %d" % (k["r_addr"], int(k.get("r_rtp") or 0))
        lines.append(line)
    lines.append("a=end-of-candidates")
    return "\r\n".join(lines) + "\r\n"


def answer_channels(sdp, coder):
    """Our side's "SELECT" for the browser's answer (gathering complete, so every candidate is in it):
    the Opus entry under our coder's name, the ICE part and the DTLS role it took."""
    values, candidates, pt = {}, [], None
    port, address = 0, "0.0.0.0"
    for line in sdp.splitlines():
        if line.startswith("m=audio "):
            port = int(line.split()[1])
        elif line.startswith("c=IN IP4 "):
            address = line[9:]
        elif line.startswith("a=rtpmap:") and " opus/48000" in line.lower():
            pt = int(line[9:].split()[0])
        elif line.startswith("a=candidate:"):
            f = line[12:].split()
            if f[1] == "1" and f[2].lower() == "udp":
                candidates.append({"foundation": f[0], "addr": f[4], "rtp": int(f[5]), "rtp_prio": int(f[3]),
                                   "type": f[7].upper()})
        elif line.startswith("a=") and ":" in line:
            key, value = line[2:].split(":", 1)
            values.setdefault(key, value)
        elif line == "a=rtcp-mux":
            values["rtcp-mux"] = True
    entry = {"coder": coder, "rate": 48000, "pt": pt, "xmit": 20, "recv": 20, "addr": address, "port": port}
    return {"channels_cmd": "SELECT",
            "channels": {"source": "REMOTE", "ch": [entry], "audio_rtcp_mux": bool(values.get("rtcp-mux")),
                         "audio_setup_role": values.get("setup", "active"),
                         "audio_ice": {"usr": values.get("ice-ufrag"), "pwd": values.get("ice-pwd"),
                                       "fingerprint": values.get("fingerprint"), "candidate": candidates}}}
