#!/usr/bin/python3
"""A VSF listener for the headset provider's tests, as the headset service's listener behaves towards a
softphone client: it greets every accepted connection, acknowledges requests and sends the events the
test scripts. Documents are a byte-order mark, the XML declaration and one element with one child per
part.

Arguments: --port N (0: any free one), --sfid TEXT (the "SFID" of "AckEstablishConnection"),
--establish-code N (its "ReturnCode"; none by default), --silent (acknowledges nothing until told to).

Standard input, one JSON object per line:
  {"send": "EvtOffHook", "parts": [["HeadsetPath", "..."], ...]}   one document in one send
  {"raw_hex": "efbbbf..."}                                            these bytes in one send
  {"answers": false}                                                  stop (or resume) acknowledging
  {"close": true}                                                     closes the current connection
Standard output, one JSON object per line: {"listening": port} first, {"accepted": n} per connection,
{"document": name, "parts": [[name, text], ...], "text": the document after its mark, "bom": bool,
"declaration": bool}
per document received, {"closed": n} when a connection ended.
"""

import argparse
import json
import socket
import sys
import threading
import xml.etree.ElementTree as ET

BOM = b"\xef\xbb\xbf"
DECLARATION = b'<?xml version="1.0" encoding="utf-8"?>'
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"

lock = threading.Lock()
state = {"conn": None, "answers": True, "count": 0}


def report(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def document(name, parts):
    root = ET.Element(name, {"xmlns:xsi": XSI, "xmlns:xsd": XSD})
    for key, value in parts:
        ET.SubElement(root, key).text = value
    return BOM + DECLARATION + ET.tostring(root, encoding="utf-8", xml_declaration=False)


def send(data):
    conn = state["conn"]
    if conn is not None:
        try:
            conn.sendall(data)
        except OSError:
            pass


def answer(name, parts, args):
    if not name.startswith("Req"):
        return
    values = dict(parts)
    reply = [("ReqID", values.get("ReqID", ""))]
    if name == "ReqEstablishConnection":
        reply.append(("SFID", args.sfid))
        if args.establish_code is not None:
            reply.append(("ReturnCode", args.establish_code))
    else:
        reply.append(("SFID", values.get("SFID", "")))
        if "CallID" in values:
            reply.append(("CallID", values["CallID"]))
        reply.append(("ReturnCode", "0"))
    send(document("Ack" + name[3:], reply))


def take(buffer):
    """One complete document from the front of buffer: (name, parts, attributes, bom, declaration, rest)."""
    bom = buffer.startswith(BOM)
    body = buffer[3:] if bom else buffer
    declaration = body.startswith(DECLARATION)
    start = body.find(b"<", len(DECLARATION) if declaration else 0)
    if start < 0:
        return None
    end_name = start + 1
    while end_name < len(body) and body[end_name:end_name + 1] not in (b" ", b">", b"/"):
        end_name += 1
    name = body[start + 1:end_name]
    close = b"</" + name + b">"
    at = body.find(close)
    if at < 0:
        return None
    text = body[:at + len(close)]
    root = ET.fromstring(text)
    parts = [[child.tag, child.text or ""] for child in root]
    return root.tag, parts, text.decode("utf-8"), bom, declaration, body[at + len(close):]


def serve(conn, args, number):
    state["conn"] = conn
    report({"accepted": number})
    send(document("EvtSocketConnected", [("ReturnCode", "0")]))
    buffer = b""
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        if not data:
            break
        buffer += data
        while buffer:
            got = take(buffer)
            if got is None:
                break
            name, parts, text, bom, declaration, buffer = got
            # Whether to answer is settled before the report: a test that turns the answers on once it
            # read the report must not get an answer to this document too.
            answering = state["answers"]
            report({"document": name, "parts": parts, "text": text, "bom": bom,
                    "declaration": declaration})
            if answering:
                answer(name, parts, args)
    state["conn"] = None
    conn.close()
    report({"closed": number})


def network(server, args):
    while True:
        conn, _ = server.accept()
        state["count"] += 1
        serve(conn, args, state["count"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--sfid", default="7")
    parser.add_argument("--establish-code", default=None)
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()
    state["answers"] = not args.silent
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(4)
    report({"listening": server.getsockname()[1]})
    threading.Thread(target=network, args=(server, args), daemon=True).start()
    for line in sys.stdin:
        order = json.loads(line)
        if "send" in order:
            send(document(order["send"], [tuple(p) for p in order.get("parts", [])]))
        elif "raw_hex" in order:
            send(bytes.fromhex(order["raw_hex"]))
        elif "answers" in order:
            state["answers"] = bool(order["answers"])
        elif order.get("close"):
            conn = state["conn"]
            if conn is not None:
                conn.shutdown(socket.SHUT_RDWR)
        report({"done": True})


if __name__ == "__main__":
    main()
