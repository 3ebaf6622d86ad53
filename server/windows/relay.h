// The live relay: the state and media documents, the state's version,
// the viewer table and the connection info.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "request.h"

// Sets the state to "null" before the first request; the media ("{}")
// and the version (0) hold their first values from load.
void relayStart();

// The address at which other devices open the screen page, for one of the
// laptop's LAN addresses and the port served.
std::string screenUrl(std::string_view ip);

// The version a poller holds, from the text of its "v" parameter: -1 for
// none, 0 for a text that is no integer, the nearest limit when out of range.
int64_t pollVersion(std::string_view text);

// Records that host polled now. Hosts are told apart by their text, which
// is at most 63 bytes for any socket's address; a longer text counts as
// the empty host.
void stamp(std::string_view host);
// Hosts whose last poll is younger than the viewer window (5 s).
int64_t viewerCount();

// Records that host, a main screen (one that plays the clips), polled now
// with its sound unlocked (ready) or not. Hosts as for stamp.
void stampMain(std::string_view host, bool ready);
// Main screens whose last poll is younger than the viewer window, and how
// many of them said ready in it.
struct MainScreens {
  int64_t main = 0, ready = 0;
};
MainScreens mainScreens();

// POST /state and POST /media, the operator's alone (the route table tests
// that): an empty body stands for null, one that is not JSON is refused
// with 400; else it replaces the document, a state raises the version by
// one, and the answer is 204.
void postState(Answer& w, Request& r);
void postMedia(Answer& w, Request& r);
// GET /state?v=N[&main=ready|wait]: stamps the poller, and a main screen
// as such (only those two values count); 204 when N is the version, else 200
// with {"data":<the state>,"v":<the version>}, encoded for this answer.
void getState(Answer& w, Request& r);
// GET /media: the media document as it was posted.
void getMedia(Answer& w, Request& r);
// GET /info: {"urls":[screenUrl of every LAN address],"viewers":viewerCount()}.
void getInfo(Answer& w, Request& r);
// GET /screens, the operator's alone (the route table tests that):
// {"main":N,"ready":M} of mainScreens().
void getScreens(Answer& w, Request& r);
