// Provisioning of the softphone from the start page itself: the "/signaling" session that sets the
// client must stay open until the registration is persisted (a page of its own would close it on
// leaving, and the client would then drop a softphone that is not persisted yet). Steps: SetClient,
// SetRegistration with the device id, then the phone API's update naming this softphone as the
// default provider, which makes the client persist the settings. The password is sent once and not kept.
var quorvalinde = window.quorvalinde || {};
window.quorvalinde = quorvalinde;

quorvalinde.Provision = function (signaling, relay, settings, report) {
    "use strict";
    var step = "client";
    var phys = "tabulo";

    function done(ok, text) {
        step = ok ? "done" : "failed";
        report(step, text);
    }

    function register() {
        step = "registration";
        report(step, "Registering ...");
        signaling.send({mt: "SetRegistration", hw: settings.hw, phys: phys}, function (result) {
            if (result.sync && result.sync.mt) self.signaling(result.sync);
        });
    }

    function announce() {
        step = "announce";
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
        done(true, "Registered");
    }

    var self = this;
    // Messages of the "/signaling" session while provisioning; true when this step took it.
    this.signaling = function (message) {
        if (step === "client" && message.mt === "ClientUp") {
            register();
            return true;
        }
        if (step === "client" && message.mt === "ClientDown") {
            done(false, "The PBX did not accept the connection.");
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
