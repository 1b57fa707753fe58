#!/usr/bin/python3
"""A VSF client for the VSF bridge tests: it connects to 127.0.0.1:<port> and speaks as the desktop
client's headset provider does (a byte-order mark before every document, "Yes" flags, an extra
"HoldSupport" that the bridge ignores, "RC_SUCCESS" as its return code).

Standard input, one JSON object per line:
  {"op": "send", "name": "ReqIncomingCall", "parts": {"CallID": "c1"}}  (or parts as [name, text] pairs)
      one request; "ReqID" (the peer's own counter) and "SFID" (from "AckEstablishConnection") come
      first unless parts names them
  {"op": "raw", "text": "..."} or {"op": "raw", "hex": "efbbbf..."}
      these bytes in one send
  {"op": "set", "redial_code": "1"}
      the "ReturnCode" text of later "RespRedialLastUser" answers
  {"op": "close"} or {"op": "close", "abort": true}
      closes the connection (abort: with a reset)

Standard output, one JSON object per line:
  {"connected": true} or {"error": "..."} first;
  one line per document received: "name", "parts" (element name to text, first of each name), "order"
  (element names as they stand), "problems" (deviations from the bridge's layout, empty when none) and
  "text" (the document);
  {"eof": true} when the bridge closed the connection, {"closed": true} after a close of our own.
The peer ends with its standard input.

Unless --no-answers is given it answers on its own, as the provider does: "EvtSocketConnected" with
"ReqEstablishConnection", "AckEstablishConnection" with "ReqSFLoggedIn", "EvtOffHook",
"EvtRedialLastUser" and "EvtGetSFMuteStatus" with their responses, echoing "IDForResponse".
"""

import argparse
import io
import json
import socket
import struct
import sys
import threading
import xml.etree.ElementTree as ET

BOM = b"\xef\xbb\xbf"
DECLARATION = b'<?xml version="1.0" encoding="utf-8" ?>'
# What the bridge writes on its root element; the provider writes the plain scheme.
BRIDGE_NAMESPACES = [("xsi", "https://www.w3.org/2001/XMLSchema-instance"),
                     ("xsd", "https://www.w3.org/2001/XMLSchema")]
CLIENT_ATTRIBUTES = {"xmlns:xsi": "http://www.w3.org/2001/XMLSchema-instance",
                     "xmlns:xsd": "http://www.w3.org/2001/XMLSchema"}


class Peer:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.out_lock = threading.Lock()
        self.request_id = 0
        self.sfid = ""
        self.redial_code = args.redial_code
        self.closed = False
        self.sock = socket.create_connection(("127.0.0.1", args.port), timeout=10)
        self.sock.settimeout(None)

    def out(self, record):
        with self.out_lock:
            sys.stdout.write(json.dumps(record) + "\n")
            sys.stdout.flush()

    # --- writing ---

    def document(self, name, parts):
        root = ET.Element(name, CLIENT_ATTRIBUTES)
        for key, value in parts:
            ET.SubElement(root, key).text = value
        return BOM + b'<?xml version="1.0" encoding="utf-8"?>' + ET.tostring(root, encoding="utf-8",
                                                                            xml_declaration=False)

    def send_document(self, name, parts):
        with self.lock:
            data = self.document(name, parts)
            self.sock.sendall(data)

    def send_request(self, name, parts):
        given = dict(parts)
        with self.lock:
            self.request_id = self.request_id % 65535 + 1
            request_id = str(self.request_id)
            sfid = self.sfid
        ordered = []
        if "ReqID" not in given:
            ordered.append(("ReqID", request_id))
        if "SFID" not in given and sfid:
            ordered.append(("SFID", sfid))
        ordered.extend(parts)
        self.send_document(name, ordered)

    def send_response(self, name, event, extra):
        with self.lock:
            sfid = self.sfid
        parts = [("SFID", sfid), ("IDForResponse", event["parts"].get("IDForResponse", ""))]
        parts.extend(extra)
        self.send_document(name, parts)

    # --- reading ---

    def check(self, data):
        """The document as the test sees it, with every deviation from the bridge's layout."""
        problems = []
        if data.startswith(BOM):
            problems.append("byte-order mark")
            data = data[len(BOM):]
        first_line = data.split(b"\n", 1)[0]
        if first_line != DECLARATION:
            problems.append("declaration: " + first_line.decode("utf-8", "replace"))
        record = {"name": "", "parts": {}, "order": [], "problems": problems,
                  "text": data.decode("utf-8", "replace")}
        namespaces = []
        root = None
        try:
            for event, item in ET.iterparse(io.BytesIO(data), events=("start-ns", "start")):
                if event == "start-ns":
                    namespaces.append(item)
                elif root is None:
                    root = item
        except ET.ParseError as error:
            problems.append("parse: " + str(error))
        if root is None:
            return record
        record["name"] = root.tag
        if namespaces != BRIDGE_NAMESPACES:
            problems.append("namespaces: " + repr(namespaces))
        if root.attrib:
            problems.append("attributes: " + repr(root.attrib))
        if root.text and root.text.strip():
            problems.append("root text: " + root.text)
        for child in root:
            record["order"].append(child.tag)
            record["parts"].setdefault(child.tag, child.text or "")
            if len(child) or child.attrib:
                problems.append("element not plain text: " + child.tag)
            if not child.text:
                problems.append("empty element: " + child.tag)
            if child.tail and child.tail.strip():
                problems.append("text after " + child.tag)
        return record

    def answer(self, record):
        name = record["name"]
        if name == "EvtSocketConnected":
            self.send_request("ReqEstablishConnection", [
                ("SFName", self.args.name), ("SFIconImage", "notification.ico"), ("MuteSupport", "Yes"),
                ("RedialSupport", self.args.redial_support), ("OffHookSupport", "Yes"), ("HoldSupport", "Yes")])
        elif name == "AckEstablishConnection":
            code = record["parts"].get("ReturnCode", "0")
            if code in ("0", "RC_SUCCESS"):
                with self.lock:
                    self.sfid = record["parts"].get("SFID", "")
                self.send_request("ReqSFLoggedIn", [])
        elif name == "EvtOffHook":
            self.send_response("RespOffHook", record, [("ReturnCode", "RC_SUCCESS")])
        elif name == "EvtRedialLastUser":
            with self.lock:
                code = self.redial_code
            self.send_response("RespRedialLastUser", record, [("CallPlacedTo", "Unknown"), ("ReturnCode", code)])
        elif name == "EvtGetSFMuteStatus":
            self.send_response("RespSFMuteStatus", record, [("Mute", "No"), ("ReturnCode", "RC_SUCCESS")])

    def documents(self, buffer, at_end):
        """Complete documents at the front of buffer, and what is left of it."""
        found = []
        while buffer:
            start = buffer.find(b"<?xml")
            if start < 0:
                break
            bom = buffer[start - len(BOM):start] == BOM and start >= len(BOM)
            begin = start - len(BOM) if bom else start
            if begin > 0:
                found.append(buffer[:begin])  # bytes before a declaration: reported as they are
                buffer = buffer[begin:]
                continue
            following = buffer.find(b"<?xml", start + 5)
            if following >= 0:
                end = following - len(BOM) if buffer[following - len(BOM):following] == BOM else following
                found.append(buffer[:end])
                buffer = buffer[end:]
                continue
            try:
                ET.fromstring(buffer[start:])
            except ET.ParseError:
                break  # not complete yet
            found.append(buffer)
            buffer = b""
        if at_end and buffer:
            found.append(buffer)
            buffer = b""
        return found, buffer

    def receive(self):
        buffer = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if data:
                buffer += data
            complete, buffer = self.documents(buffer, not data)
            for piece in complete:
                record = self.check(piece)
                self.out(record)
                if not self.args.no_answers:
                    try:
                        self.answer(record)
                    except OSError:
                        pass
            if not data:
                with self.lock:
                    closed = self.closed
                self.out({"closed": True} if closed else {"eof": True})
                return

    # --- commands ---

    def command(self, line):
        order = json.loads(line)
        op = order.get("op")
        if op == "send":
            parts = order.get("parts", [])
            pairs = list(parts.items()) if isinstance(parts, dict) else [tuple(pair) for pair in parts]
            self.send_request(order["name"], pairs)
        elif op == "raw":
            data = bytes.fromhex(order["hex"]) if "hex" in order else order["text"].encode("utf-8")
            with self.lock:
                self.sock.sendall(data)
        elif op == "set":
            with self.lock:
                self.redial_code = str(order["redial_code"])
        elif op == "close":
            with self.lock:
                self.closed = True
            # Ending our own reads first wakes the reader, which a close alone would leave blocked.
            self.sock.shutdown(socket.SHUT_RD)
            if order.get("abort"):
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--name", default="quorvalinde SoftwarePhone")
    parser.add_argument("--redial-support", default="Yes")
    parser.add_argument("--redial-code", default="RC_SUCCESS")
    parser.add_argument("--no-answers", action="store_true")
    args = parser.parse_args()
    try:
        peer = Peer(args)
    except OSError as error:
        sys.stdout.write(json.dumps({"error": str(error)}) + "\n")
        sys.stdout.flush()
        return
    peer.out({"connected": True})
    reader = threading.Thread(target=peer.receive, daemon=True)
    reader.start()
    for line in sys.stdin:
        if line.strip():
            try:
                peer.command(line)
            except OSError as error:
                peer.out({"error": str(error)})
    # The end of the input ends the peer; the reader thread goes with the process.


if __name__ == "__main__":
    main()
