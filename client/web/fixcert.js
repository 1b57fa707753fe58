// Offers the local certificate as cert.pem, read from the client's certificate profile (the
// certificate alone: its key stays in the client).
(function () {
    "use strict";
    var lib = quorvalinde.lib1;
    // the build that the client serves the profile under, when the start page did not tell it
    var BUILD = sessionStorage.getItem("tabulo.launcherBuild") || "1611053";
    var state = lib.byId("state");

    function setState(name, text) {
        state.setAttribute("data-state", name);
        state.textContent = text;
    }

    function pem(base64) {
        var body = base64.replace(/[^A-Za-z0-9+\/=]/g, "");
        var lines = [];
        for (var i = 0; i < body.length; i += 64) lines.push(body.slice(i, i + 64));
        return "-----BEGIN CERTIFICATE-----\n" + lines.join("\n") + "\n-----END CERTIFICATE-----\n";
    }

    fetch("/client/" + encodeURIComponent(BUILD) + "/cert.mobileconfig", {cache: "no-store"})
        .then(function (response) {
            if (!response.ok) throw new Error("status " + response.status);
            return response.text();
        })
        .then(function (text) {
            var doc = new DOMParser().parseFromString(text, "application/xml");
            var data = Array.prototype.map.call(doc.getElementsByTagName("data"), function (node) {
                return node.textContent.trim();
            }).filter(function (t) {
                return t.length > 0;
            });
            if (!data.length) throw new Error("no certificate");
            var link = lib.byId("download");
            link.href = URL.createObjectURL(new Blob([pem(data[0])], {type: "application/x-pem-file"}));
            lib.show(link, true);
            setState("ready", "The certificate is ready.");
        })
        .catch(function (error) {
            setState("failed", "The certificate could not be read (" + error.message + ").");
        });
})();
