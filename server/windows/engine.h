// The connection engine: the listener, one worker thread per CPU, and the
// sessions that read each connection's requests, hand them to handler
// (http.h) and write its answers, within the limits and time-outs that
// every connection is held to.
#pragma once

// For tests only: every time-out of a connection 30 times shorter (the
// gentle close's linger excepted).
void shortTimeouts();

// Opens the listener on every local address. With port 0, port becomes
// the one the system chose. False when listening fails.
bool openListener();
// Serves on the listener until accepting fails for good.
void serve();
