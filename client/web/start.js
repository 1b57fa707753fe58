// The start page: keeps the service password of its address in the tab's session storage and drops
// the query from the address bar, then follows the launcher, the client and the signaling service.
(function () {
    "use strict";
    var lib = quorvalinde.lib1;
    var Connection = quorvalinde.appwebsocket.Connection;
    var KEYS = ["servicePwd", "apirelay", "proxy", "server", "launcherVersion", "launcherBuild", "portsChanged"];
    // the last provisioning's failure, kept over a reload of the tab
    var FAILURE = "tabulo.provisionFailure";
    var query = lib.query();

    if (query.servicePwd !== undefined) {
        // a full start address replaces everything; the certificate fix's address brings the password only
        var full = query.launcherBuild !== undefined;
        if (full) sessionStorage.removeItem(FAILURE);
        KEYS.forEach(function (key) {
            if (query[key] !== undefined) sessionStorage.setItem("tabulo." + key, query[key]);
            else if (full) sessionStorage.removeItem("tabulo." + key);
        });
    }
    if (window.location.search) window.history.replaceState(null, "", window.location.pathname);

    function stored(key) {
        return sessionStorage.getItem("tabulo." + key);
    }

    var password = stored("servicePwd");
    var version = stored("launcherVersion"), build = stored("launcherBuild");
    if (version || build) lib.setText("version", "Version " + (version || "?") + ", build " + (build || "?"));
    lib.show("ports-changed", stored("portsChanged") === "true");

    var server = stored("server");
    if (server) {
        var proxy = stored("proxy");
        var link = lib.byId("server-link");
        link.href = (proxy || "https://") + server + (server.indexOf("/") >= 0 ? "" : "/");
        link.textContent = "PBX " + server;
        lib.show("server-line", true);
    }

    var status = lib.byId("status");
    function setStatus(state, text) {
        status.setAttribute("data-state", state);
        status.textContent = text;
    }

    if (!password) {
        setStatus("no-password", "No service password");
        lib.show("no-password", true);
        return;
    }

    var connections = [];
    function stale() {
        connections.forEach(function (c) {
            c.close();
        });
        setStatus("stale", "Refused");
        lib.show("stale", true);
        lib.show("provision", false);
    }

    if (query.action === "fixcert") {
        setStatus("fixcert", "Fixing the certificate ...");
        var fix = new Connection(lib.wsAddress("/client"), "start", password, {
            onconnected: function (c) {
                c.send({mt: "FixCert"});
                // the answer to "Test" comes after "FixCert" was carried out
                c.send({mt: "Test"}, function () {
                    window.location.replace("fixcert.htm");
                });
            },
            onrefused: stale
        });
        connections.push(fix);
        return;
    }

    // Without the API relay's address (this page reached from another one, not from start-page.url)
    // nothing tells where the softphone's signaling is: waiting would never end.
    var relayAddress = stored("apirelay");
    if (!relayAddress) {
        setStatus("no-start-address", "Not connected");
        lib.show("no-start-address", true);
        return;
    }

    var relay = null, client = null, signaling = null;
    var hw = null;
    var credentials = null;
    var provision = null;

    function showForm(title) {
        lib.setText("provision-title", title);
        lib.show("provision", true);
        var failure = sessionStorage.getItem(FAILURE);
        if (failure && !(provision && provision.active())) showProvisionState("failed", failure);
    }

    function showProvisionState(step, text) {
        var state = lib.byId("provision-state");
        state.setAttribute("data-step", step);
        state.textContent = text;
    }

    function subscribeRegistration() {
        if (!signaling || !signaling.connected() || !credentials || !hw) return;
        signaling.send({mt: "SetRegistration", hw: hw, phys: "tabulo"}, function (result) {
            if (result.sync) signalingMessage(result.sync);
        });
    }

    function userInitialize() {
        if (signaling && signaling.connected()) signaling.send({api: "RCC", mt: "UserInitialize", src: "start"});
    }

    function signalingMessage(message) {
        if (provision && provision.active() && provision.signaling(message)) {
            if (!provision.active()) credentials = true;
            return;
        }
        switch (message.mt) {
        case "ClientUp":
            if (status.getAttribute("data-state") !== "registered") setStatus("client-up", "Connected to the PBX");
            break;
        case "ClientDown":
            setStatus("client-down", "No connection to the PBX");
            break;
        case "RegistrationUp":
            setStatus("registered", "Registered");
            userInitialize();
            break;
        case "RegistrationDown":
            setStatus("unregistered", "Not registered");
            break;
        case "RegistrationBusy":
            setStatus("busy", "Another device id is registered");
            break;
        }
    }

    function rcc(message) {
        if (provision && provision.active() && provision.rcc(message)) return;
        if (message.mt !== "UserInitializeResult") return;
        var error = lib.setText("pbx-error", message.error || "");
        lib.show(error, !!message.error);
    }

    function connectSignaling(address) {
        if (signaling) return;
        signaling = new Connection(address, "start", password, {
            onconnected: function (c) {
                c.send({mt: "ConnInfoNotAvailable"}, function (result) {
                    credentials = result.credentials === true;
                    if (!credentials && !(provision && provision.active())) {
                        setStatus("unconfigured", "No PBX configured");
                        showForm("No PBX configured");
                        return;
                    }
                    setStatus("connecting", "Connecting to the PBX");
                    if (result.sync) signalingMessage(result.sync);
                    subscribeRegistration();
                    userInitialize();
                });
            },
            ondisconnected: function () {
                setStatus("connecting", "Connecting ...");
            },
            onmessage: signalingMessage,
            onrefused: stale
        });
        signaling.api("RCC", rcc);
        connections.push(signaling);
    }

    function launcherModel(model) {
        if (!model) return;
        if (model.configApp) lib.byId("config-link").href = model.configApp;
        if (model.signalingService) connectSignaling(model.signalingService);
        else if (!signaling) setStatus("off", "The softphone is switched off");
    }

    relay = new Connection(relayAddress, "start", password, {
        onmessage: function (message) {
            if ((message.mt === "ApiModel" || message.mt === "RegisterApi") &&
                message.apiId === "com.quorvalinde.launcher") {
                launcherModel(message.model);
            } else if (message.mt === "ApiRequest" && message.apiId === "com.quorvalinde.phone" && message.msg &&
                       message.msg.mt === "ConfigureSoftphone") {
                showForm("The PBX asks to configure the softphone");
            }
        },
        ondisconnected: function () {
            if (provision) provision.relayClosed();
        },
        onrefused: stale
    });
    connections.push(relay);

    client = new Connection(lib.wsAddress("/client"), "start", password, {
        onmessage: function (message) {
            if (message.mt !== "ClientConfig") return;
            // only the device id is read: the stored entries include the softphone password
            var storage = message.localStorage;
            var next = storage && typeof storage.SignalingServiceHw === "string" ? storage.SignalingServiceHw : null;
            if (provision) provision.clientConfig(storage);
            if (next && next.trim() && next !== hw) {
                hw = next;
                subscribeRegistration();
            }
        },
        onrefused: stale
    });
    connections.push(client);

    lib.byId("provision-form").addEventListener("submit", function (event) {
        event.preventDefault();
        if (!signaling || !signaling.connected() || (provision && provision.active())) return;
        var form = event.target;
        var problem = quorvalinde.pbxAddressProblem(form.url.value.trim());
        if (problem) {
            showProvisionState("invalid", problem);
            return;
        }
        var settings = {
            url: form.url.value.trim(),
            domain: form.domain.value.trim(),
            usr: form.usr.value.trim(),
            pwd: form.pwd.value,
            hw: form.hw.value.trim()
        };
        form.pwd.value = "";
        hw = settings.hw;
        provision = new quorvalinde.Provision(signaling, relay, settings, function (step, text) {
            showProvisionState(step, text);
            if (step === "done") {
                sessionStorage.removeItem(FAILURE);
                lib.show("provision", false);
                setStatus("registered", "Registered");
                userInitialize();
            } else if (step === "failed") {
                sessionStorage.setItem(FAILURE, text);
                setStatus("unconfigured", text);
            }
        });
    });
})();
