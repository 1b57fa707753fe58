// The test PBX's phone web app, loaded through the client's app proxy on the client's own origin.
// It offers the phone API on the API relay (the launcher's StartCall, PrepareCall, ConnectCall,
// DisconnectCall) and places and answers calls through remote call control ("RCC") on the signaling
// service that the launcher's model names. Caller texts are untrusted: textContent only.
(function () {
    "use strict";
    var lib = quorvalinde.lib1;
    var Connection = quorvalinde.appwebsocket.Connection;
    var password = sessionStorage.getItem("tabulo.servicePwd");
    var relayAddress = sessionStorage.getItem("tabulo.apirelay");
    var state = lib.byId("state");
    var field = lib.byId("number");
    var list = lib.byId("calls");
    var signaling = null;
    var user = null;
    var calls = {};

    function setState(name, text) {
        state.setAttribute("data-state", name);
        state.textContent = text;
    }

    function error(text) {
        lib.setText("error", text || "");
        lib.show("error", !!text);
    }

    if (!password || !relayAddress) {
        setState("no-password", "Open this page from the client's start page.");
        return;
    }

    function rcc(members) {
        var message = {api: "RCC", src: "phone"};
        Object.keys(members).forEach(function (k) {
            message[k] = members[k];
        });
        if (signaling) signaling.send(message);
    }

    function dial() {
        var text = field.value.trim();
        if (!text || user === null) return;
        var request = {mt: "UserCall", user: user, complete: true};
        if (/^[0-9*#+]+$/.test(text)) request.e164 = text;
        else request.h323 = text;
        rcc(request);
    }

    function firstCall(test) {
        var ids = Object.keys(calls);
        for (var i = 0; i < ids.length; i++)
            if (test(calls[ids[i]])) return calls[ids[i]];
        return null;
    }

    function phoneRequest(msg) {
        if (!msg || typeof msg.mt !== "string") return;
        state.setAttribute("data-request", msg.mt);
        if (msg.mt === "StartCall") {
            field.value = msg.num || msg.sip || "";
            if (msg.adjust !== true) dial();
        } else if (msg.mt === "PrepareCall") {
            field.value = typeof msg.text === "string" ? msg.text : "";
        } else if (msg.mt === "ConnectCall") {
            var ringing = firstCall(function (c) { return c.incoming && c.state === "incoming"; });
            if (ringing) rcc({mt: "UserConnect", call: ringing.id});
        } else if (msg.mt === "DisconnectCall") {
            var any = firstCall(function () { return true; });
            if (any) rcc({mt: "UserClear", call: any.id});
        }
    }

    var STATES = {
        "x-setup": "calling", "r-setup-ack": "calling", "r-call-proc": "calling", "r-alert": "ringing",
        "r-setup": "incoming", "x-alert": "incoming", "r-conn": "connected", "x-conn": "connected",
        "r-disc": "disconnected"
    };

    function peerText(peer) {
        if (!peer || typeof peer !== "object") return "";
        if (peer.restricted) return "restricted";
        var name = peer.dn || peer.h323 || "";
        var number = peer.e164 || "";
        return name && number ? name + " (" + number + ")" : name || number;
    }

    function callInfo(m) {
        var id = m.call;
        if (typeof id !== "number") return;
        var c = calls[id];
        if (m.msg === "del" || m.del === true) {
            if (c) list.removeChild(c.li);
            delete calls[id];
            return;
        }
        if (!c) {
            c = {id: id, history: [], state: null, incoming: typeof m.state === "number" && (m.state & 0x80) !== 0};
            c.li = lib.el("li", {"data-call": String(id)});
            c.peer = lib.el("span", {"class": "peer"});
            c.status = lib.el("span", {"class": "state"});
            c.answer = lib.el("button", {type: "button", "class": "answer"}, "Answer");
            c.hangup = lib.el("button", {type: "button", "class": "hangup"}, "Hang up");
            c.answer.hidden = !c.incoming;
            c.answer.addEventListener("click", function () { rcc({mt: "UserConnect", call: id}); });
            c.hangup.addEventListener("click", function () { rcc({mt: "UserClear", call: id}); });
            [c.peer, lib.el("span", {}, " "), c.status, lib.el("br"), c.answer, c.hangup].forEach(function (n) {
                c.li.appendChild(n);
            });
            list.appendChild(c.li);
            calls[id] = c;
        }
        if (m.peer) c.peer.textContent = peerText(m.peer);
        var next = STATES[m.msg];
        if (next && next !== c.state) {
            c.state = next;
            c.history.push(next);
            c.li.setAttribute("data-states", c.history.join(" "));
            c.li.setAttribute("data-state", next);
            c.status.textContent = next;
            c.answer.hidden = !(c.incoming && next === "incoming");
        }
    }

    function signalingMessage(m) {
        if (m.mt === "UserInitializeResult") {
            if (typeof m.user === "number") {
                user = m.user;
                error("");
                setState("ready", "Ready");
            } else {
                error(m.error || "No user");
            }
        } else if (m.mt === "UserCallResult") {
            if (m.error) error(m.error);
        } else if (m.mt === "CallInfo") {
            callInfo(m);
        }
    }

    function connectSignaling(address) {
        if (signaling) return;
        signaling = new Connection(address, "phone", password, {
            onconnected: function () {
                user = null;
                rcc({mt: "UserInitialize"});
            },
            ondisconnected: function () {
                setState("connecting", "Connecting ...");
            },
            onrefused: function () {
                setState("stale", "Refused");
            }
        });
        signaling.api("RCC", signalingMessage);
    }

    new Connection(relayAddress, "phone", password, {
        onconnected: function (c) {
            // the launcher's phone requests reach a page that announces the phone API
            c.send({mt: "ApiUpdate", apis: {"com.quorvalinde.phone": {}}});
        },
        onmessage: function (m) {
            if ((m.mt === "ApiModel" || m.mt === "RegisterApi") && m.apiId === "com.quorvalinde.launcher" &&
                m.model && m.model.signalingService) {
                connectSignaling(m.model.signalingService);
            } else if (m.mt === "ApiRequest" && m.apiId === "com.quorvalinde.phone") {
                phoneRequest(m.msg);
            }
        },
        onrefused: function () {
            setState("stale", "Refused");
        }
    });

    lib.byId("dial-form").addEventListener("submit", function (event) {
        event.preventDefault();
        dial();
    });
})();
