// The settings page: the client's configuration over "/client". Items the administrator locked
// ("force") cannot be changed here. Secret members of the configuration are never shown.
(function () {
    "use strict";
    var lib = quorvalinde.lib1;
    var password = sessionStorage.getItem("tabulo.servicePwd");
    var state = lib.byId("state");
    var BOOLS = ["noHexdump", "noVpnAddresses", "isRecordingByDefaultOn", "recordExternalOnly"];
    var logFlags = 0n;
    var flagBoxes = [];
    var connection = null;

    function setState(name, text) {
        state.setAttribute("data-state", name);
        state.textContent = text;
    }

    if (!password) {
        setState("no-password", "Open the start page first: this tab has no service password.");
        return;
    }

    function hex16(value) {
        return ("0000000000000000" + value.toString(16)).slice(-16);
    }

    function lock(input, item) {
        var locked = !!(item && item.force);
        input.disabled = locked;
        input.parentNode.classList.toggle("locked", locked);
    }

    function apply(config) {
        if (config.mt !== "ClientConfig") return;
        BOOLS.forEach(function (name) {
            var item = config[name], input = lib.byId(name);
            if (!item || typeof item !== "object") return;
            input.checked = item.value === true;
            lock(input, item);
        });
        var sw = config.signalingApp;
        if (sw && typeof sw === "object") {
            lib.byId("signalingApp").checked = sw.value !== false;
            lock(lib.byId("signalingApp"), sw);
        }
        var url = config.recordingUrl;
        if (url && typeof url === "object") {
            var field = lib.byId("recordingUrl");
            if (document.activeElement !== field) field.value = typeof url.value === "string" ? url.value : "";
            lock(field, url);
            lib.byId("recordingUrl-save").disabled = !!url.force;
        }
        var flags = config.logFlags;
        if (flags && typeof flags === "object") {
            if (typeof flags.value === "string" && /^[0-9a-fA-F]{1,16}$/.test(flags.value))
                logFlags = BigInt("0x" + flags.value);
            flagBoxes.forEach(function (box) {
                box.checked = (logFlags & BigInt("0x" + box.getAttribute("data-flag"))) !== 0n;
                lock(box, flags);
            });
        }
        setState("ready", "");
        lib.show("settings", true);
    }

    function change(members) {
        var message = {mt: "ClientConfig"};
        Object.keys(members).forEach(function (k) {
            message[k] = members[k];
        });
        connection.send(message, apply);
    }

    function flagNames(message) {
        var box = lib.byId("log-flags");
        lib.clear(box);
        flagBoxes = [];
        (message.names || []).forEach(function (entry) {
            if (typeof entry.flag !== "string" || !/^[0-9a-f]{16}$/.test(entry.flag)) return;
            var label = lib.el("label");
            var input = lib.el("input", {type: "checkbox", "data-flag": entry.flag});
            input.checked = (logFlags & BigInt("0x" + entry.flag)) !== 0n;
            input.addEventListener("change", function () {
                var bit = BigInt("0x" + entry.flag);
                var next = input.checked ? (logFlags | bit) : (logFlags & ~bit);
                change({logFlags: {value: hex16(next)}});
            });
            label.appendChild(input);
            label.appendChild(lib.el("span", {}, " " + entry.name));
            box.appendChild(label);
            flagBoxes.push(input);
        });
    }

    connection = new quorvalinde.appwebsocket.Connection(lib.wsAddress("/client"), "config", password, {
        onmessage: function (message) {
            if (message.mt === "LogFlagNames") flagNames(message);
            else if (message.mt === "ClientConfig") apply(message);
        },
        ondisconnected: function () {
            setState("connecting", "Connecting ...");
        },
        onrefused: function () {
            setState("stale", "Refused");
            lib.show("stale", true);
            lib.show("settings", false);
        }
    });

    BOOLS.forEach(function (name) {
        lib.byId(name).addEventListener("change", function (event) {
            var members = {};
            members[name] = {value: event.target.checked};
            change(members);
        });
    });
    lib.byId("signalingApp").addEventListener("change", function (event) {
        change({signalingApp: {value: event.target.checked}});
    });
    lib.byId("recordingUrl-save").addEventListener("click", function () {
        change({recordingUrl: {value: lib.byId("recordingUrl").value.trim()}});
    });
    lib.byId("clear-log").addEventListener("click", function () {
        connection.send({mt: "ClearLog"});
    });
    lib.byId("fix-cert").addEventListener("click", function () {
        connection.send({mt: "FixCert"});
        connection.send({mt: "Test"}, function () {
            window.location.href = "fixcert.htm";
        });
    });
})();
