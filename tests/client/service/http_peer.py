#!/usr/bin/python3
"""A scripted HTTP peer for the HTTP client tests, on a free loopback port.

  http_peer.py canned <file>   answers request n on a connection with the n-th answer of the
                               file (answers separated by a line "----"; "\\n" becomes CR LF,
                               "<close>" at the end of an answer closes the connection)
  http_peer.py ntlm <user> <password>
                               asks for NTLM, sends a challenge and checks the NTLMv2 answer
                               with python3-ntlm-auth; answers 200 "welcome" or 403
  http_peer.py ntlm1 <user> <password>
                               the same with a challenge that offers only NTLMv1 (an old proxy
                               or server), the LM and NTLMv1 responses checked

Prints "PORT <n>" once listening; for every request "REQUEST <hex of its bytes>" (header and
body as received), and for NTLM "NTLM <verdict>".
"""
import base64
import binascii
import os
import socket
import sys


def read_request(conn, pending):
    """One request (header and body framed by Content-Length or chunked); None at the end."""
    data = pending
    while b"\r\n\r\n" not in data:
        more = conn.recv(65536)
        if not more:
            return None, b""
        data += more
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        fields.setdefault(name.strip().lower(), []).append(value.strip())

    def more_of(data):
        more = conn.recv(65536)
        if not more:
            raise EOFError  # the body cut short by the client's close
        return data + more

    try:
        return read_body(lines, fields, head, rest, more_of)
    except EOFError:
        return None, b""


def read_body(lines, fields, head, rest, more_of):
    body = b""
    if b"chunked" in b"".join(fields.get(b"transfer-encoding", [])).lower():
        while True:
            while b"\r\n" not in rest:
                rest = more_of(rest)
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            while len(rest) < size + 2:
                rest = more_of(rest)
            body += size_line + b"\r\n" + rest[: size + 2]
            rest = rest[size + 2 :]
            if size == 0:
                break
    else:
        length = int(fields.get(b"content-length", [b"0"])[0])
        while len(rest) < length:
            rest = more_of(rest)
        body, rest = rest[:length], rest[length:]
    raw = head + b"\r\n\r\n" + body
    print("REQUEST " + binascii.hexlify(raw).decode(), flush=True)
    return (lines[0], fields, raw), rest


def canned(listener, path):
    with open(path, "rb") as f:
        answers = f.read().split(b"\n----\n")
    while True:
        conn, _ = listener.accept()
        pending = b""
        for answer in answers:
            request, pending = read_request(conn, pending)
            if request is None:
                break
            close = answer.endswith(b"<close>")
            if close:
                answer = answer[: -len(b"<close>")]
            conn.sendall(answer.replace(b"\\n", b"\r\n"))
            if close:
                break
        else:
            # the client ends the connection
            while conn.recv(65536):
                pass
        conn.close()


def ntlm(listener, user, password, v1=False):
    from ntlm_auth.compute_response import ComputeResponse

    server_challenge = os.urandom(8)
    # MsvAvNbDomainName "D", MsvAvEOL; none for NTLMv1
    target_info = b"" if v1 else b"\x02\x00\x02\x00D\x00" + b"\x00\x00\x00\x00"
    conn, _ = listener.accept()
    pending = b""
    request, pending = read_request(conn, pending)
    conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                 b"Content-Length: 6\r\n\r\ndenied")
    request, pending = read_request(conn, pending)
    auth = request[1].get(b"authorization", [b""])[0]
    type1 = base64.b64decode(auth[5:])
    print("TYPE1 " + binascii.hexlify(type1).decode(), flush=True)
    # Unicode and NTLM; NTLMv2 comes with extended session security and the target information
    flags = 0x00000201 if v1 else 0x00088201 | 0x00800000
    header = bytearray(48)
    header[0:8] = b"NTLMSSP\x00"
    header[8:12] = (2).to_bytes(4, "little")
    header[20:24] = flags.to_bytes(4, "little")
    header[24:32] = server_challenge
    header[40:42] = len(target_info).to_bytes(2, "little")
    header[42:44] = len(target_info).to_bytes(2, "little")
    header[44:48] = (48).to_bytes(4, "little")
    type2 = base64.b64encode(bytes(header) + target_info)
    conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + type2 + b"\r\nContent-Length: 0\r\n\r\n")
    request, pending = read_request(conn, pending)
    if request is None:
        print("NTLM no answer", flush=True)
        conn.close()
        return
    auth = request[1].get(b"authorization", [b""])[0]
    type3 = base64.b64decode(auth[5:])

    def buffer(at):
        length = int.from_bytes(type3[at : at + 2], "little")
        offset = int.from_bytes(type3[at + 4 : at + 8], "little")
        return type3[offset : offset + length]

    nt = buffer(20)
    name = buffer(36).decode("utf-16-le")
    if v1:
        good = (name == user and nt == ComputeResponse._get_NTLMv1_response(password, server_challenge)[0] and
                buffer(12) == ComputeResponse._get_LMv1_response(password, server_challenge))
        finish(conn, pending, good)
        return
    blob = nt[16:]

    class Info:
        def pack(self):
            return blob[28:-4]

    expected, _ = ComputeResponse._get_NTLMv2_response(user, password, "", server_challenge, blob[16:24],
                                                        blob[8:16], Info())
    finish(conn, pending, name == user and expected == nt and blob[28:-4] == target_info)


def finish(conn, pending, good):
    print("NTLM " + ("ok" if good else "bad"), flush=True)
    if good:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome")
    else:
        conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
    read_request(conn, pending)
    conn.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    if sys.argv[1] == "canned":
        canned(listener, sys.argv[2])
    else:
        ntlm(listener, sys.argv[2], sys.argv[3], v1=sys.argv[1] == "ntlm1")


if __name__ == "__main__":
    main()
