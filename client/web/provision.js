// Provisioning of the softphone from the start page itself: the "/signaling" session that sets the
// client must stay open until the registration is persisted (a page of its own would close it on
// leaving, and the client would then drop a softphone that is not persisted yet). Steps: SetClient,
// SetRegistration with the device id (and UserInitialize, whose answer carries the PBX's refusal),
// then the phone API's update naming this softphone as the default provider, which makes the client
// persist the settings; done once the client's configuration shows them. The password is sent once
// and not kept.
var quorvalinde = window.quorvalinde || {};
window.quorvalinde = quorvalinde;

// Why the address cannot be a PBX's websocket address, or null.
quorvalinde.pbxAddressProblem = function (text) {
    "use strict";
    var url;
    try {
        url = new URL(text);
    } catch (e) {
        return "The PBX address is not a valid address: write it like wss://pbx.example/.";
    }
    if (url.protocol !== "wss:" && url.protocol !== "ws:")
        return "The PBX address must begin with wss:// (or ws://), like wss://pbx.example/.";
    if (!url.hostname) return "The PBX address names no host: write it like wss://pbx.example/.";
    return null;
};

quorvalinde.Provision = function (signaling, relay, settings, report) {
    "use strict";
    var SAVE_TIMEOUT_MS = 20000;
    var step = "client";
    var phys = "tabulo";
    var saveTimer = null;

    function done(ok, text) {
        if (saveTimer) window.clearTimeout(saveTimer);
        saveTimer = null;
        step = ok ? "done" : "failed";
        report(step, text);
    }

    function register() {
        step = "registration";
        report(step, "Registering ...");
        signaling.send({mt: "SetRegistration", hw: settings.hw, phys: phys}, function (result) {
            if (result.sync && result.sync.mt) self.signaling(result.sync);
        });
        // answered once the registration is up or the PBX refused it, with its reason
        signaling.send({api: "RCC", mt: "UserInitialize", src: "start"});
    }

    function announce() {
        step = "saving";
        report(step, "Saving the settings ...");
        if (!relay.connected()) {
            done(false, "The settings were not saved: the page has no connection to the client's API relay.");
            return;
        }
        var apps = {};
        apps[settings.hw] = {
            title: "tabulo",
            url: window.location.origin + window.location.pathname,
            info: {type: "softphone"}
        };
        relay.send({
            mt: "ApiUpdate",
            apis: {"com.quorvalinde.phone": apps},
            defaultApiProviders: {"com.quorvalinde.phone": settings.hw}
        });
        saveTimer = window.setTimeout(function () {
            saveTimer = null;
            if (step === "saving") done(false, "The client did not confirm that it saved the settings.");
        }, SAVE_TIMEOUT_MS);
    }

    function clientDown(message) {
        var reason = message.info.reason;
        if (reason === "login") return "The PBX refused the user name or the password.";
        if (reason === "connect") return "The PBX could not be reached at this address.";
        return "The connection to the PBX was lost.";
    }

    var self = this;
    // Messages of the "/signaling" session while provisioning; true when this step took it.
    this.signaling = function (message) {
        if (step === "client" && message.mt === "ClientUp") {
            register();
            return true;
        }
        // a ClientDown without a reason is the client that this one replaces
        if ((step === "client" || step === "registration") && message.mt === "ClientDown" && message.info &&
            message.info.reason) {
            done(false, clientDown(message));
            return true;
        }
        if (step === "registration" && message.mt === "RegistrationUp") {
            announce();
            return true;
        }
        if (step === "registration" && message.mt === "RegistrationBusy") {
            done(false, "Another device id is registered.");
            return true;
        }
        return false;
    };
    // The answer to UserInitialize: the PBX's reason when it refused the registration.
    this.rcc = function (message) {
        if (step !== "registration" || message.mt !== "UserInitializeResult" || !message.error) return false;
        done(false, "The PBX refused the registration: " + message.error);
        return true;
    };
    // The client's configuration: the settings are saved once it names this device id.
    this.clientConfig = function (storage) {
        if (step === "saving" && storage && storage.SignalingServiceHw === settings.hw) done(true, "Registered");
    };
    // The API relay's connection closed: an update not confirmed yet is lost.
    this.relayClosed = function () {
        if (step === "saving") done(false, "The settings were not saved: the connection to the client's API relay closed.");
    };
    this.active = function () {
        return step !== "done" && step !== "failed";
    };

    report(step, "Connecting to the PBX ...");
    signaling.send({
        mt: "SetClient",
        url: settings.url,
        sec: "",
        phys: phys,
        sip: settings.usr,
        usr: settings.usr,
        pwd: settings.pwd,
        domain: settings.domain,
        appdomain: "",
        timeout: 0
    }, function (result) {
        if (result.sync && result.sync.mt) self.signaling(result.sync);
    });
    settings.pwd = "";
};
