// A stand-in for the service program: does nothing, listens on no port, and ends by the default action
// of the first signal that has one, so its wait status tells which signal ended it.
#include <unistd.h>

int main() {
    for (;;) ::pause();
}
