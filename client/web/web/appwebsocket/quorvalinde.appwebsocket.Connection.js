// The web end of an app websocket: the challenge login with the service password, requests whose
// replies come back by their "src", messages of an "api" to the handler of that API, and reconnection
// (1 s, doubling up to 32 s). A refused login stops it for good: the password of the address is
// stale, and trying again would only be refused again.
var quorvalinde = window.quorvalinde || {};
window.quorvalinde = quorvalinde;
quorvalinde.appwebsocket = quorvalinde.appwebsocket || {};

quorvalinde.appwebsocket.Connection = function (url, app, password, handlers) {
    "use strict";
    var lib = quorvalinde.lib1;
    var self = this;
    var ws = null;
    var delay = 1000;
    var timer = null;
    var stopped = false;
    var loggedIn = false;
    var counter = 0;
    var replies = {};
    var apis = {};
    handlers = handlers || {};

    function call(name, arg) {
        if (typeof handlers[name] === "function") handlers[name](arg, self);
    }

    function raw(message) {
        if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
    }

    function received(message) {
        var mt = message.mt;
        if (mt === "AppChallengeResult") {
            var digest = lib.loginDigest(app, "", "", "", "", "", String(message.challenge), password);
            raw({mt: "AppLogin", app: app, domain: "", sip: "", guid: "", dn: "", digest: digest});
            return;
        }
        if (mt === "AppLoginResult") {
            if (message.ok === true) {
                loggedIn = true;
                delay = 1000;
                call("onconnected", self);
            } else {
                stopped = true;
                call("onrefused");
                if (ws) ws.close();
            }
            return;
        }
        if (message.api && apis[message.api]) {
            apis[message.api](message, self);
            return;
        }
        if (message.src !== undefined && replies[message.src]) {
            var reply = replies[message.src];
            delete replies[message.src];
            reply(message, self);
            return;
        }
        call("onmessage", message);
    }

    function connect() {
        timer = null;
        if (stopped) return;
        try {
            ws = new WebSocket(url);
        } catch (e) {
            ws = null;
            retry();
            return;
        }
        ws.onopen = function () {
            raw({mt: "AppChallenge"});
        };
        ws.onmessage = function (event) {
            if (typeof event.data !== "string") return;
            var message;
            try {
                message = JSON.parse(event.data);
            } catch (e) {
                return;
            }
            if (message && typeof message === "object") received(message);
        };
        ws.onclose = function () {
            var was = loggedIn;
            ws = null;
            loggedIn = false;
            replies = {};
            if (was) call("ondisconnected");
            retry();
        };
    }

    function retry() {
        if (stopped || timer) return;
        timer = window.setTimeout(connect, delay);
        delay = Math.min(delay * 2, 32000);
    }

    // Sends a message; with a reply handler it gets a "src" of its own and the reply goes there.
    this.send = function (message, onreply) {
        if (onreply) {
            if (message.src === undefined) message.src = app + "-" + (++counter);
            replies[message.src] = onreply;
        }
        raw(message);
        return message.src;
    };
    this.api = function (name, handler) {
        apis[name] = handler;
    };
    this.connected = function () {
        return loggedIn;
    };
    this.close = function () {
        stopped = true;
        if (timer) window.clearTimeout(timer);
        timer = null;
        if (ws) ws.close();
    };
    connect();
};
