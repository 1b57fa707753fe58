#!/usr/bin/python3
"""Test peer playing the Mitel engine of the Telepo client.

It owns a slot of the engine's service registry, serves "RpcEngine" and "CallService" over TCP or over
its own shared-memory transport, connects to the event channel the bridge names and sends events on
command. The shared-memory transport is written here from the wire format alone: segments are files
of /dev/shm, named semaphores are glibc's POSIX ones, and the 32-bit lock and semaphore words are
changed through libatomic.

Usage: mitel_engine.py <folder of the generated Python stubs>
Commands arrive one per line on standard input; every command answers one line on standard output
("ok ...", or "error <text>"), and background work reports lines of its own ("eof <ms> <beats>", with
the other side's heartbeats heard since ours stopped, ...).
"""
import ctypes
import json
import mmap
import os
import sys
import threading
import time
import traceback

sys.path.insert(0, sys.argv[1])
sys.dont_write_bytecode = True

from thrift.protocol import TBinaryProtocol, TMultiplexedProtocol  # noqa: E402
from thrift.TMultiplexedProcessor import TMultiplexedProcessor  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402
from thrift.transport.TTransport import TTransportException  # noqa: E402

from mitel_remoting import CallService, CallStateEvents, EngineEvents, CallLifecycleEvents  # noqa: E402
from mitel_remoting_priv import RpcEngine  # noqa: E402

_out_lock = threading.Lock()


def say(*words):
    with _out_lock:
        sys.stdout.write(" ".join(str(w) for w in words) + "\n")
        sys.stdout.flush()


# ---- shared words ---------------------------------------------------------------------------------

_atomic = ctypes.CDLL("libatomic.so.1")
# Bound once here: inside a class, Python would mangle the leading double underscore of the names.
_cas = getattr(_atomic, "__atomic_compare_exchange_4")
_cas.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_int]
_cas.restype = ctypes.c_bool
_fetch_add = getattr(_atomic, "__atomic_fetch_add_4")
_fetch_add.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int]
_fetch_add.restype = ctypes.c_uint32
_load = getattr(_atomic, "__atomic_load_4")
_load.argtypes = [ctypes.c_void_p, ctypes.c_int]
_load.restype = ctypes.c_uint32
_store = getattr(_atomic, "__atomic_store_4")
_store.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int]
_store.restype = None
SEQ_CST = 5


class Mapping:
    """A shared-memory segment of /dev/shm mapped read-write, with atomic access to its words."""

    def __init__(self, name, size, create=False, replace=False):
        path = "/dev/shm/" + name
        if replace:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        flags = os.O_RDWR | (os.O_CREAT | os.O_EXCL if create else 0)
        fd = os.open(path, flags, 0o644)
        try:
            if create:
                os.ftruncate(fd, size)
            self.mm = mmap.mmap(fd, size)
        finally:
            os.close(fd)
        self.name = name
        self._anchor = ctypes.c_char.from_buffer(self.mm)
        self.base = ctypes.addressof(self._anchor)

    def close(self):
        self._anchor = None
        self.mm.close()

    def cas(self, offset, expected, desired):
        e = ctypes.c_uint32(expected)
        return _cas(self.base + offset, ctypes.byref(e), desired, SEQ_CST, SEQ_CST)

    def load(self, offset):
        return _load(self.base + offset, SEQ_CST)

    def store(self, offset, value):
        _store(self.base + offset, value, SEQ_CST)

    def post(self, offset):
        _fetch_add(self.base + offset, 1, SEQ_CST)

    def try_wait(self, offset):
        count = self.load(offset)
        while count > 0:
            if self.cas(offset, count, count - 1):
                return True
            count = self.load(offset)
        return False

    def timed_wait(self, offset, seconds):
        deadline = time.monotonic() + seconds
        while not self.try_wait(offset):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.0002)
        return True

    def lock(self, offset):
        while not self.cas(offset, 0, 1):
            time.sleep(0.0001)

    def unlock(self, offset):
        self.cas(offset, 1, 0)

    def u32(self, offset):
        return int.from_bytes(self.mm[offset:offset + 4], "little")

    def set_u32(self, offset, value):
        self.mm[offset:offset + 4] = int(value).to_bytes(4, "little")


def unlink_segment(name):
    try:
        os.unlink("/dev/shm/" + name)
    except FileNotFoundError:
        pass


# ---- POSIX named semaphores -------------------------------------------------------------------------

_libc = ctypes.CDLL("libc.so.6", use_errno=True)
_libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
_libc.sem_open.restype = ctypes.c_void_p
_libc.sem_post.argtypes = [ctypes.c_void_p]
_libc.sem_trywait.argtypes = [ctypes.c_void_p]
_libc.sem_close.argtypes = [ctypes.c_void_p]
_libc.sem_unlink.argtypes = [ctypes.c_char_p]
SEM_FAILED = ctypes.c_void_p(-1).value


class NamedSemaphore:
    def __init__(self, name, create=False):
        flags = os.O_CREAT | os.O_EXCL if create else 0
        handle = _libc.sem_open(("/" + name).encode(), flags, 0o644, 0)
        if handle is None or handle == SEM_FAILED:
            raise OSError(ctypes.get_errno(), "sem_open " + name + ": " + os.strerror(ctypes.get_errno()))
        self.handle = handle

    def post(self):
        _libc.sem_post(self.handle)

    def timed_wait(self, seconds, stop=None):
        deadline = time.monotonic() + seconds
        while _libc.sem_trywait(self.handle) != 0:
            if time.monotonic() >= deadline or (stop is not None and stop.is_set()):
                return False
            time.sleep(0.0005)
        return True

    def close(self):
        _libc.sem_close(self.handle)

    @staticmethod
    def unlink(name):
        _libc.sem_unlink(("/" + name).encode())


# ---- the shared-memory transport ----------------------------------------------------------------------

RECORD = 65564
DATA_SIZE = 65536
SEGMENT = 2 * RECORD
SPACE, DATA, HEARTBEAT, LOCK, STATE, LENGTH, READ_OFFSET, PAYLOAD = 0, 4, 8, 12, 16, 20, 24, 28
OPEN, CLOSED, INTERRUPTED, TIMED_OUT = 0, 1, 2, 3


def ipc_name(base, ident):
    return "%s_%d" % (base, ident)


class Record:
    """One direction of a connection, at an offset of the connection segment."""

    def __init__(self, mapping, offset):
        self.m = mapping
        self.o = offset

    def initialize(self):
        self.m.store(self.o + SPACE, 1)
        self.m.store(self.o + DATA, 0)
        self.m.store(self.o + HEARTBEAT, 0)
        self.m.store(self.o + LOCK, 0)
        self.m.mm[self.o + STATE:self.o + PAYLOAD] = bytes(PAYLOAD - STATE)

    def state(self):
        self.m.lock(self.o + LOCK)
        try:
            return self.m.mm[self.o + STATE]
        finally:
            self.m.unlock(self.o + LOCK)

    def wait(self, semaphore):
        while True:
            state = self.state()
            if state == TIMED_OUT:
                raise TTransportException(TTransportException.TIMED_OUT, "timed out")
            if state == INTERRUPTED:
                raise TTransportException(TTransportException.UNKNOWN, "interrupted")
            if state != OPEN:
                raise TTransportException(TTransportException.END_OF_FILE, "closed")
            if self.m.timed_wait(self.o + semaphore, 0.01):
                return

    def write(self, data):
        view = memoryview(data)
        while len(view):
            self.wait(SPACE)
            chunk = view[:DATA_SIZE]
            self.m.lock(self.o + LOCK)
            try:
                self.m.mm[self.o + PAYLOAD:self.o + PAYLOAD + len(chunk)] = chunk
                self.m.set_u32(self.o + LENGTH, len(chunk))
                self.m.set_u32(self.o + READ_OFFSET, 0)
                self.m.post(self.o + DATA)
            finally:
                self.m.unlock(self.o + LOCK)
            view = view[len(chunk):]

    def read(self, size, chunks):
        self.wait(DATA)
        self.m.lock(self.o + LOCK)
        try:
            length = self.m.u32(self.o + LENGTH)
            offset = self.m.u32(self.o + READ_OFFSET)
            if offset == 0:
                chunks.append(length)
            count = min(size, length - offset)
            start = self.o + PAYLOAD + offset
            data = bytes(self.m.mm[start:start + count])
            offset += count
            self.m.set_u32(self.o + READ_OFFSET, offset)
            self.m.post(self.o + (DATA if offset < length else SPACE))
            return data
        finally:
            self.m.unlock(self.o + LOCK)

    def close(self):
        self.m.lock(self.o + LOCK)
        try:
            if self.m.mm[self.o + STATE] == OPEN:
                self.m.try_wait(self.o + DATA)
                self.m.mm[self.o + STATE] = CLOSED
                self.m.post(self.o + DATA)
        finally:
            self.m.unlock(self.o + LOCK)

    def poke(self, length, read_offset):
        """Writes a record whose counts the reader must not trust."""
        self.wait(SPACE)
        self.m.lock(self.o + LOCK)
        try:
            self.m.set_u32(self.o + LENGTH, length)
            self.m.set_u32(self.o + READ_OFFSET, read_offset)
            self.m.post(self.o + DATA)
        finally:
            self.m.unlock(self.o + LOCK)


class IpcConnection(TTransport.TTransportBase):
    """One open connection, either role; a heartbeat every 500 ms, silence for 1.5 s ends it."""

    def __init__(self, mapping, is_server, number):
        self.m = mapping
        self.number = number
        first, second = Record(mapping, 0), Record(mapping, RECORD)
        self.incoming, self.outgoing = (second, first) if is_server else (first, second)
        self.chunks = []
        self.heartbeat_on = True
        self.beats_while_silent = 0  # the other side's heartbeats heard since ours stopped
        self.stop = threading.Event()
        self.monitor = threading.Thread(target=self._heartbeat, daemon=True)
        self.monitor.start()

    def _heartbeat(self):
        last_sent = 0.0
        last_heard = time.monotonic()
        while not self.stop.wait(0.01):
            now = time.monotonic()
            if self.heartbeat_on and now - last_sent >= 0.5:
                self.m.post(self.outgoing.o + HEARTBEAT)
                last_sent = now
            if self.m.try_wait(self.incoming.o + HEARTBEAT):
                last_heard = now
                if not self.heartbeat_on:
                    self.beats_while_silent += 1
            elif now - last_heard >= 1.5:
                self.incoming.close()
                self.outgoing.close()
                return

    def isOpen(self):
        return self.incoming.state() == OPEN and self.outgoing.state() == OPEN

    def open(self):
        pass

    def read(self, size):
        data = self.incoming.read(size, self.chunks)
        if not data:
            raise TTransportException(TTransportException.END_OF_FILE, "closed")
        return data

    def write(self, data):
        self.outgoing.write(data)

    def flush(self):
        self.outgoing.wait(SPACE)
        self.m.post(self.outgoing.o + SPACE)

    def close(self):
        if self.stop.is_set():
            return
        self.stop.set()
        self.monitor.join()
        self.incoming.close()
        self.outgoing.close()


_last_client_id = 0


class IpcServer(TTransport.TServerTransportBase):
    def __init__(self, base, ident):
        self.base, self.ident = base, ident
        self.stopping = threading.Event()

    def listen(self):
        name = ipc_name(self.base, self.ident)
        for suffix in ("_accept", "_listen"):
            NamedSemaphore.unlink(name + suffix)
        self.accept_sem = NamedSemaphore(name + "_accept", create=True)
        self.listen_sem = NamedSemaphore(name + "_listen", create=True)

    def accept(self):
        global _last_client_id
        while not self.listen_sem.timed_wait(0.1, self.stopping):
            if self.stopping.is_set():
                raise TTransportException(TTransportException.UNKNOWN, "stopped")
        _last_client_id += 1
        number = _last_client_id
        name = ipc_name(self.base, self.ident)
        segment = Mapping("%s_%d_ipc_mem" % (name, number), SEGMENT, create=True, replace=True)
        Record(segment, 0).initialize()
        Record(segment, RECORD).initialize()
        initial = Mapping(name + "_ipc_mem", 8, create=True, replace=True)
        initial.set_u32(0, number)
        initial.store(4, 0)
        self.accept_sem.post()
        acknowledged = initial.timed_wait(4, 10.0)
        initial.close()
        unlink_segment(name + "_ipc_mem")
        if not acknowledged:
            raise TTransportException(TTransportException.TIMED_OUT, "no acknowledgement")
        return IpcConnection(segment, True, number)

    def close(self):
        self.stopping.set()
        name = ipc_name(self.base, self.ident)
        NamedSemaphore.unlink(name + "_accept")
        NamedSemaphore.unlink(name + "_listen")


def ipc_connect(base, ident):
    name = ipc_name(base, ident)
    accept_sem = NamedSemaphore(name + "_accept")
    listen_sem = NamedSemaphore(name + "_listen")
    try:
        listen_sem.post()
        if not accept_sem.timed_wait(30.0):
            raise TTransportException(TTransportException.TIMED_OUT, "not accepted")
        initial = Mapping(name + "_ipc_mem", 8)
        number = initial.u32(0)
        initial.post(4)
        initial.close()
    finally:
        accept_sem.close()
        listen_sem.close()
    return IpcConnection(Mapping("%s_%d_ipc_mem" % (name, number), SEGMENT), False, number)


# ---- the service registry -----------------------------------------------------------------------------

SLOT, SLOTS = 1320, 50
OWNER_LOCK, DATA_LOCK, PING_REQUESTS, PING_ANSWERS, PORT, RUNNING, INSTANCE, NAME = 4, 8, 16, 20, 24, 28, 32, 40


class RegistrySlot:
    def __init__(self, base, index):
        name = base + "_reg"
        try:
            self.m = Mapping(name, SLOT * SLOTS, create=True)
            for k in range(SLOTS):
                self.m.mm[k * SLOT] = 1
        except FileExistsError:
            self.m = Mapping(name, SLOT * SLOTS)
        self.o = index * SLOT
        self.answering = True
        self.stop = threading.Event()

    def claim(self, port, instance, name, running):
        self.m.lock(self.o + OWNER_LOCK)
        self.m.lock(self.o + DATA_LOCK)
        mm = self.m.mm
        mm[self.o + PORT:self.o + PORT + 2] = int(port).to_bytes(2, "little")
        mm[self.o + RUNNING:self.o + RUNNING + 4] = int(running).to_bytes(4, "little")
        mm[self.o + INSTANCE:self.o + INSTANCE + 8] = int(instance).to_bytes(8, "little")
        text = name.encode()[:1279] + b"\0"
        mm[self.o + NAME:self.o + NAME + len(text)] = text
        self.m.unlock(self.o + DATA_LOCK)
        threading.Thread(target=self._answer_pings, daemon=True).start()

    def _answer_pings(self):
        while not self.stop.wait(0.002):
            if self.answering and self.m.try_wait(self.o + PING_REQUESTS):
                self.m.post(self.o + PING_ANSWERS)

    def set_running(self, running):
        self.m.lock(self.o + DATA_LOCK)
        self.m.mm[self.o + RUNNING:self.o + RUNNING + 4] = int(running).to_bytes(4, "little")
        self.m.unlock(self.o + DATA_LOCK)

    def release(self):
        self.stop.set()
        self.m.unlock(self.o + OWNER_LOCK)


# ---- the engine's services --------------------------------------------------------------------------

class Drop(BaseException):
    """Raised by a method to close the connection without an answer (outside the processors' handling)."""


class Engine:
    def __init__(self):
        self.start_fails = False
        self.drop_on = None
        self.remote_party = ""
        self.remote_party_delay = 0.0
        self.connections = 0
        self.recorded = []
        self.lock = threading.Lock()
        self.calls = []
        self.signed_in = False
        self.event_transport = None
        self.events_on_open = []

    def record(self, *entry):
        with self.lock:
            self.recorded.append(list(entry))

    # RpcEngine
    def getMinApiVersion(self):
        self.record("getMinApiVersion")
        return 1

    def getMaxApiVersion(self):
        self.record("getMaxApiVersion")
        return 1

    def start(self, version, apiKey, vendorId, vendorName, clientType, clientId, clientName):
        self.record("start", version, apiKey, vendorId, vendorName, clientType, clientId, clientName)
        if self.start_fails:
            raise RuntimeError("start refused")

    def setProductName(self, name):
        self.record("setProductName", name)

    def openTcpEventChannel(self, port):
        socket = TSocket.TSocket("127.0.0.1", port)
        socket.open()
        self.event_transport = socket
        self.record("openTcpEventChannel", port)  # once events can be sent
        self.send_events_on_open()

    def openIpcEventChannel(self, ipcChannelName, serviceId):
        self.event_transport = ipc_connect(ipcChannelName, serviceId)
        self.record("openIpcEventChannel", ipcChannelName, serviceId)  # once events can be sent
        self.send_events_on_open()

    def send_events_on_open(self):
        """Sends the events queued by "event-on-open" before answering the open, and answers only a while
        later: the client's event server has them at once, its caller learns of the channel after that."""
        events, self.events_on_open = self.events_on_open, []
        for event in events:
            self.send_event(*event)
        if events:
            time.sleep(0.2)

    def closeEventChannel(self):
        self.record("closeEventChannel")

    def getEngineVersion(self):
        return "engine-peer 1.0"

    def getRpcServerVersion(self):
        return "rpc-peer 1.0"

    def isSignedIn(self):
        self.record("isSignedIn")
        return self.signed_in

    # CallService
    def getCalls(self):
        self.record("getCalls")
        return list(self.calls)

    def getRemotePartyId(self, callId):
        self.record("getRemotePartyId", callId)
        time.sleep(self.remote_party_delay)
        return self.remote_party

    def __getattr__(self, method):
        # Every other CallService method is recorded with its arguments.
        if method.startswith("_"):
            raise AttributeError(method)

        def recorder(*args):
            self.record(method, *args)
            if method == self.drop_on:
                self.drop_on = None
                raise Drop()
        return recorder

    def send_event(self, service, method, args):
        framed = TTransport.TFramedTransport(self.event_transport)
        protocol = TMultiplexedProtocol.TMultiplexedProtocol(TBinaryProtocol.TBinaryProtocol(framed), service)
        clients = {"CallStateEvents": CallStateEvents, "EngineEvents": EngineEvents,
                   "CallLifecycleEvents": CallLifecycleEvents}
        client = clients[service].Client(protocol)
        getattr(client, method)(*args)


def serve(server_transport, engine):
    processor = TMultiplexedProcessor()
    processor.registerProcessor("RpcEngine", RpcEngine.Processor(engine))
    processor.registerProcessor("CallService", CallService.Processor(engine))
    while True:
        try:
            client = server_transport.accept()
        except Exception:
            return
        framed = TTransport.TFramedTransport(client)
        protocol = TBinaryProtocol.TBinaryProtocol(framed)
        with engine.lock:
            engine.connections += 1
        try:
            while True:
                processor.process(protocol, protocol)
        except (TTransportException, EOFError, Drop):
            pass
        except Exception:
            traceback.print_exc(file=sys.stderr)
        client.close()
        with engine.lock:
            engine.connections -= 1


# ---- commands ---------------------------------------------------------------------------------------

def main():
    engine = Engine()
    slots = {}
    raw_server = None
    conn = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        started = time.monotonic()
        try:
            if command == "slot":  # <base> <index> <port> <instance> <name> [<running>]
                slot = RegistrySlot(args[0], int(args[1]))
                slot.claim(int(args[2]), int(args[3]), args[4], int(args[5]) if len(args) > 5 else 1)
                slots[int(args[1])] = slot
                say("ok")
            elif command == "pings":  # <index> on|off
                slots[int(args[0])].answering = args[1] == "on"
                say("ok")
            elif command == "running":  # <index> 0|1
                slots[int(args[0])].set_running(int(args[1]))
                say("ok")
            elif command == "serve-tcp":
                server = TSocket.TServerSocket(host="127.0.0.1", port=0)
                server.listen()
                server.listen = lambda: None
                threading.Thread(target=serve, args=(server, engine), daemon=True).start()
                say("ok", server.handle.getsockname()[1])
            elif command == "serve-shm":  # <base> <id>
                server = IpcServer(args[0], int(args[1]))
                server.listen()
                threading.Thread(target=serve, args=(server, engine), daemon=True).start()
                say("ok")
            elif command == "release":  # <index>: the slot's owner goes
                slots.pop(int(args[0])).release()
                say("ok")
            elif command == "start-fails":  # on|off
                engine.start_fails = args[0] == "on"
                say("ok")
            elif command == "drop-on":  # <method>: its next call closes the connection unanswered
                engine.drop_on = args[0]
                say("ok")
            elif command == "remote-party":  # <id> [<delay in ms>]; "-" for an empty id
                engine.remote_party = "" if args[0] == "-" else args[0]
                engine.remote_party_delay = int(args[1]) / 1000 if len(args) > 1 else 0.0
                say("ok")
            elif command == "connections":  # request connections served now
                with engine.lock:
                    say("ok", engine.connections)
            elif command == "set-calls":
                engine.calls = args
                say("ok")
            elif command == "signed-in":
                engine.signed_in = args[0] == "1"
                say("ok")
            elif command == "recorded":
                with engine.lock:
                    say("ok", json.dumps(engine.recorded))
            elif command == "event-on-open":  # <service> <method> <JSON list>: sent as the channel opens
                engine.events_on_open.append((args[0], args[1], json.loads(" ".join(args[2:]) or "[]")))
                say("ok")
            elif command == "event":  # <service> <method> <JSON list of arguments>
                engine.send_event(args[0], args[1], json.loads(" ".join(args[2:]) or "[]"))
                say("ok")
            elif command == "raw-listen":  # <base> <id>
                raw_server = IpcServer(args[0], int(args[1]))
                raw_server.listen()
                say("ok")
            elif command == "raw-accept":
                conn = raw_server.accept()
                say("ok", conn.number)
            elif command == "raw-connect":  # <base> <id>
                conn = ipc_connect(args[0], int(args[1]))
                say("ok", conn.number)
            elif command == "raw-write":  # <count>
                conn.write(bytes(i % 251 for i in range(int(args[0]))))
                say("ok")
            elif command == "raw-flush":
                conn.flush()
                say("ok")
            elif command == "raw-read":  # <count>: answers the count and the byte sum
                data = conn.readAll(int(args[0]))
                say("ok", len(data), sum(data))
            elif command == "raw-read-eof":  # in the background: "eof <ms> <beats>" once the stream ends
                def wait_for_eof(connection=conn, since=started):
                    try:
                        while True:
                            connection.read(65536)
                    except (TTransportException, EOFError):
                        say("eof", int((time.monotonic() - since) * 1000), connection.beats_while_silent)
                threading.Thread(target=wait_for_eof, daemon=True).start()
                say("ok")
            elif command == "chunks":
                say("ok", *conn.chunks)
            elif command == "heartbeat":  # on|off; off counts the other side's heartbeats from then on
                conn.heartbeat_on = args[0] == "on"
                if not conn.heartbeat_on:
                    while conn.m.try_wait(conn.incoming.o + HEARTBEAT):
                        pass
                    conn.beats_while_silent = 0
                say("ok")
            elif command == "poke":  # <length> <readOffset>
                conn.outgoing.poke(int(args[0]), int(args[1]))
                say("ok")
            elif command == "raw-close":
                conn.close()
                say("ok")
            elif command == "quit":
                say("ok")
                break
            else:
                say("error unknown command", command)
        except Exception as error:  # reported to the test, which decides
            say("error", type(error).__name__, str(error).replace("\n", " "))
    for slot in slots.values():
        slot.release()
    if raw_server is not None:
        raw_server.close()


if __name__ == "__main__":
    main()
