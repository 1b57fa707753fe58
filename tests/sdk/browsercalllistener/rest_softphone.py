#!/usr/bin/python3
"""A REST softphone as a web application runs it: logs in, reports a call, polls its events.

Usage: rest_softphone.py http|https PORT NAME [CAFILE]
Prints one line per failed check and exits 1 on any; 0 when every answer was as expected.
"""
import http.client
import json
import ssl
import sys

scheme, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if scheme == "https":
    context = ssl.create_default_context(cafile=sys.argv[4])
    context.check_hostname = False
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
else:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)

failures = []
base = "/holmgardia/callcontroller/" + name


def request(method, resource, body=None):
    payload = None if body is None else json.dumps(body)
    headers = {} if body is None else {"Content-Type": "application/json"}
    connection.request(method, base + resource, body=payload, headers=headers)
    response = connection.getresponse()
    return response.status, response.read().decode()


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: got %r, wanted %r" % (what, got, wanted))


status, _ = request("POST", "/login-logout", {"SPName": "Softphone::" + name, "MuteSupport": "Yes"})
expect("login", status, 200)
status, _ = request("POST", "/call", {"CallID": "c1", "CallDirection": "Outgoing"})
expect("call", status, 200)
status, body = request("PUT", "/holdcall", {})
expect("hold without id", (status, json.loads(body)),
       (400, {"ErrorID": 11, "ErrorString": "Invalid Json Message. Json Message doesn't contain call id field."}))
status, body = request("GET", "/callevents")
expect("first poll", (status, json.loads(body)),
       (200, {"CallEvents": [{"CallID": "3", "CallType": "Normal", "Event": "CallHold"}]}))
status, body = request("GET", "/callevents")
expect("second poll", (status, json.loads(body)), (200, {"CallEvents": []}))

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
