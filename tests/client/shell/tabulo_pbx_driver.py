#!/usr/bin/python3
"""The web user interface of a running tabulo for the program tests: starts the program (data folder
and free ports of its own), logs in on "/signaling", sets the PBX connection to ws://<host>:<port>/
and the registration, prints "REGISTERED" (or "FAILED <why>"), and keeps the session open until its
standard input ends; then stops the program and prints "EXIT <status>".

tabulo_pbx_driver.py <tabulo> <data folder> <pbx host> <pbx port> <pbx password>"""
import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from running_tabulo import RunningTabulo, connect_pbx, register, signaling_login  # noqa: E402

TABULO, DATA, HOST, PORT, PBX_PASSWORD = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
SERVICE_PASSWORD = "service-password-of-the-driver-01"


async def session(program):
    ws = await signaling_login(program.http, SERVICE_PASSWORD)
    try:
        await connect_pbx(ws, PORT, PBX_PASSWORD, "demo", "example.test", host=HOST)
        await register(ws, "hw-driver-1")
        print("REGISTERED", flush=True)
        # the session lives while the test wants it
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    finally:
        await ws.close()


def main():
    program = RunningTabulo(TABULO, DATA, SERVICE_PASSWORD, stderr=os.path.join(DATA, "trace.txt"))
    try:
        if not program.serving():
            print("FAILED the program did not serve", flush=True)
            return
        asyncio.run(session(program))
    except Exception as e:  # the test reads the reason
        print("FAILED %r" % (e,), flush=True)
    finally:
        print("EXIT %s" % program.stop(), flush=True)


if __name__ == "__main__":
    main()
