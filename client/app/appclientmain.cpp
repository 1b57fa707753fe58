#include "client/app/appclientmain.h"

#include <cstring>

#include "client/app/localcert.h"
#include "client/core/datadir.h"
#include "client/core/iomux.h"
#include "client/core/random.h"
#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "client/service/ssl.h"
#include "client/service/tlssocket.h"
#include "client/webserver/app_password.h"

namespace {

constexpr size_t PASSWORD_LENGTH = 32;

std::string random_password() {
    char text[PASSWORD_LENGTH];
    random_string(text, sizeof(text), 0);
    return std::string(text, sizeof(text));
}

// The value of "--name=value" when the argument starts with the option text (which ends in "=").
bool option_value(const char* arg, const char* option, std::string* value) {
    size_t n = std::strlen(option);
    if (std::strncmp(arg, option, n) != 0) return false;
    *value = arg + n;
    return true;
}

} // namespace

AppClientMain::AppClientMain(IIoMux* iomux, int argc, char** argv) : iomux(iomux) {
    logFlags = LOG_APP;
    dns.reset(IDns::Create(iomux));
    udpProvider.reset(CreateUDPSocketProvider());
    tcpProvider.reset(CreateTCPSocketProvider());
    tlsProvider.reset(CreateTLSSocketProvider(tcpProvider.get()));
    udProvider.reset(CreateUDSocketProvider());

    // The webserver gets the service password only in its transport form.
    std::string plainAppPassword = random_password();
    appPassword = app_password::Encode(plainAppPassword.c_str());

    ReadOptions(argc, argv);
    passOn.push_back("--app-password=" + appPassword);
    if (servicePassword.empty()) servicePassword = random_password();

    dataDir = tabulo_data_dir();
    certificate = load_or_create_local_certificate(dataDir, current_utc_year(), GetSSLProvider(), this);
    if (certificate.empty()) debug->printf("no local certificate");
}

AppClientMain::~AppClientMain() {
    debug->printf("shutdown complete, deleting services");
    debug->printf("deleting services complete");
}

void AppClientMain::ReadOptions(int argc, char** argv) {
    std::string value;
    for (int i = 0; i < argc; i++) {
        const char* arg = argv[i];
        if (option_value(arg, "--apirelay=", &apiRelay)) continue;
        if (option_value(arg, "--password=", &value)) {
            servicePassword = value;
            continue;
        }
        if (option_value(arg, "--http-hostname=", &httpHostname)) continue;
        if (option_value(arg, "--https-cert=", &httpsCert)) continue;
        if (option_value(arg, "--server=", &server)) continue;
        if (std::strcmp(arg, "--no-plain-http") == 0) {
            noPlainHttp = true;
            continue;
        }
        if (std::strcmp(arg, "--no-appproxy") == 0) {
            noAppProxy = true;
            continue;
        }
        if (std::strcmp(arg, "--no-update-service") == 0) {
            noUpdateService = true;
            continue;
        }
        passOn.push_back(arg);
    }
}
