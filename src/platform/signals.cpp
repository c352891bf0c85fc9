#include "platform/signals.h"

#include <csignal>
#include <initializer_list>

namespace {
// Set by the handlers (any thread) and signalsRequestQuit, read and cleared by the main thread.
volatile sig_atomic_t quitSignalled = 0;
bool installed = false;

void onQuitSignal(int) {
    quitSignalled = 1;
}
} // namespace

void signalsInstallQuit() {
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool signalsQuitRequested() {
    return quitSignalled != 0;
}
void signalsRequestQuit() {
    quitSignalled = 1;
}
void signalsResetQuit() {
    quitSignalled = 0;
}
