// Helpers of every page: SHA-256 (pages off localhost have no crypto.subtle), the query, and DOM
// building that puts text only through textContent (PBX and caller texts are untrusted).
var quorvalinde = window.quorvalinde || {};
window.quorvalinde = quorvalinde;

quorvalinde.lib1 = (function () {
    "use strict";

    var K = [
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
    ];

    function utf8(text) {
        return new TextEncoder().encode(String(text));
    }

    // Lower-case hexadecimal SHA-256 of the UTF-8 bytes of text.
    function sha256(text) {
        var data = utf8(text);
        var bitLength = data.length * 8;
        var padded = new Uint8Array(((data.length + 9 + 63) >> 6) << 6);
        padded.set(data);
        padded[data.length] = 0x80;
        var view = new DataView(padded.buffer);
        view.setUint32(padded.length - 8, Math.floor(bitLength / 0x100000000));
        view.setUint32(padded.length - 4, bitLength >>> 0);
        var h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
        var w = new Array(64);
        for (var offset = 0; offset < padded.length; offset += 64) {
            for (var i = 0; i < 16; i++) w[i] = view.getUint32(offset + 4 * i);
            for (i = 16; i < 64; i++) {
                var a15 = w[i - 15], a2 = w[i - 2];
                var s0 = ((a15 >>> 7) | (a15 << 25)) ^ ((a15 >>> 18) | (a15 << 14)) ^ (a15 >>> 3);
                var s1 = ((a2 >>> 17) | (a2 << 15)) ^ ((a2 >>> 19) | (a2 << 13)) ^ (a2 >>> 10);
                w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
            }
            var A = h[0], B = h[1], C = h[2], D = h[3], E = h[4], F = h[5], G = h[6], H = h[7];
            for (i = 0; i < 64; i++) {
                var S1 = ((E >>> 6) | (E << 26)) ^ ((E >>> 11) | (E << 21)) ^ ((E >>> 25) | (E << 7));
                var ch = (E & F) ^ (~E & G);
                var t1 = (H + S1 + ch + K[i] + w[i]) | 0;
                var S0 = ((A >>> 2) | (A << 30)) ^ ((A >>> 13) | (A << 19)) ^ ((A >>> 22) | (A << 10));
                var maj = (A & B) ^ (A & C) ^ (B & C);
                var t2 = (S0 + maj) | 0;
                H = G; G = F; F = E; E = (D + t1) | 0; D = C; C = B; B = A; A = (t1 + t2) | 0;
            }
            h[0] = (h[0] + A) | 0; h[1] = (h[1] + B) | 0; h[2] = (h[2] + C) | 0; h[3] = (h[3] + D) | 0;
            h[4] = (h[4] + E) | 0; h[5] = (h[5] + F) | 0; h[6] = (h[6] + G) | 0; h[7] = (h[7] + H) | 0;
        }
        return h.map(function (x) { return ("00000000" + (x >>> 0).toString(16)).slice(-8); }).join("");
    }

    // The digest of an app websocket login: app, domain, sip, guid, dn, the info text when there is
    // one, the challenge and the password, each followed by ":" but the last.
    function loginDigest(app, domain, sip, guid, dn, info, challenge, password) {
        var text = [app, domain, sip, guid, dn].join(":") + ":";
        if (info) text += info + ":";
        return sha256(text + challenge + ":" + (password || ""));
    }

    function query(search) {
        var out = {};
        new URLSearchParams(search === undefined ? window.location.search : search).forEach(function (v, k) {
            out[k] = v;
        });
        return out;
    }

    function byId(id) {
        return document.getElementById(id);
    }

    // An element with attributes and text; text never becomes markup.
    function el(tag, attributes, text) {
        var node = document.createElement(tag);
        Object.keys(attributes || {}).forEach(function (name) {
            node.setAttribute(name, attributes[name]);
        });
        if (text !== undefined && text !== null) node.textContent = String(text);
        return node;
    }

    function setText(id, text) {
        var node = byId(id);
        if (node) node.textContent = text === undefined || text === null ? "" : String(text);
        return node;
    }

    function show(id, on) {
        var node = typeof id === "string" ? byId(id) : id;
        if (node) node.hidden = !on;
    }

    function clear(node) {
        while (node.firstChild) node.removeChild(node.firstChild);
    }

    // The address of a websocket path on the page's own server.
    function wsAddress(path) {
        return (window.location.protocol === "https:" ? "wss://" : "ws://") + window.location.host + path;
    }

    return {
        sha256: sha256,
        loginDigest: loginDigest,
        query: query,
        byId: byId,
        el: el,
        setText: setText,
        show: show,
        clear: clear,
        wsAddress: wsAddress
    };
})();
